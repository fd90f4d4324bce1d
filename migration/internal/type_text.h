#pragma once

// A COLUMN_TYPE text as the column checks read it: its name, its parenthesised arguments, its
// family. Private to migration/.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace migration {

// A COLUMN_TYPE text taken apart: "decimal(10,2) unsigned" is decimal, ["10", "2"], unsigned.
struct TypeText {
  std::string Name;
  std::vector<std::string> Args;  // the parenthesised list, members of ENUM and SET still quoted
  bool Unsigned = false;
};

TypeText parseType(std::string_view type);

enum class Family { Integer, Decimal, Float, Bit, Text, Binary, Temporal, Enum, Set, Other };

Family familyOf(const std::string& name);

// The server writes lengths and precisions as plain decimals; `fallback` is the type's default.
int typeNumber(const std::vector<std::string>& args, size_t index, int fallback);

// The bytes of an integer type by its name.
int integerBytes(const std::string& name);

// The values an integer type holds.
std::pair<long double, long double> rangeOf(const TypeText& t);

// The members of an ENUM or SET, unquoted.
std::vector<std::string> unquotedMembers(const std::vector<std::string>& args);

}  // namespace migration
