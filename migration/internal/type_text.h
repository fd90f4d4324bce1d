#pragma once

// A COLUMN_TYPE text as the column checks read it: its name, its parenthesised arguments, its
// family, and the facts of each type that the conversion rules use, each written here once.
// Private to migration/.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace migration {

// The types the conversion rules tell apart. Char is CHAR alone (VARCHAR and the TEXTs are
// Text), Binary is BINARY alone (VARBINARY and the BLOBs are Bytes).
enum class Family {
  Integer,
  Decimal,
  Float,
  Double,
  Bit,
  Char,
  Text,
  Binary,
  Bytes,
  Date,
  DateTime,
  Timestamp,
  Time,
  Year,
  Enum,
  Set,
  Other,
};

// A COLUMN_TYPE text taken apart: "decimal(10,2) unsigned" is decimal, ["10", "2"], unsigned.
struct TypeText {
  std::string Name;
  std::vector<std::string> Args;  // the parenthesised list, members of ENUM and SET still quoted
  bool Unsigned = false;
  Family Kind = Family::Other;
};

TypeText parseType(std::string_view type);

Family familyOf(const std::string& name);

// Returns the family of a COLUMN_TYPE text: Timestamp for "TIMESTAMP(6)".
Family typeFamily(std::string_view columnType);

bool isFloatingPoint(Family family);
bool isTextual(Family family);  // CHAR, VARCHAR and the TEXTs
bool isBinary(Family family);   // BINARY, VARBINARY and the BLOBs
bool isTemporal(Family family);

// The significand bits of a FLOAT (24) or a DOUBLE (53); 0 for any other family.
int significandBits(Family family);

// The significant digits a FLOAT (6) or a DOUBLE (15) keeps of any decimal text.
int significantDigits(Family family);

// A DECIMAL's precision and scale, a BIT's or BINARY's length and a date-time's or TIME's
// fraction digits, each with the type's default where the text gives none.
int decimalPrecision(const TypeText& t);
int decimalScale(const TypeText& t);
int bitLength(const TypeText& t);
int binaryLength(const TypeText& t);
int fractionDigits(const TypeText& t);

// The server writes lengths and precisions as plain decimals; `fallback` stands for none.
int typeNumber(const std::vector<std::string>& args, size_t index, int fallback);

// The bytes of an integer type by its name.
int integerBytes(const std::string& name);

// The values an integer type holds.
std::pair<long double, long double> rangeOf(const TypeText& t);

// The members of an ENUM or SET, unquoted.
std::vector<std::string> unquotedMembers(const std::vector<std::string>& args);

}  // namespace migration
