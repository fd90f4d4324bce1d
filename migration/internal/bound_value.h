// What the copy binds for one column, as the source column's information-schema COLUMN_TYPE,
// the kind the column is read in and the source string's parseTime make it: an integer, or a
// text of a known shape (an integer's digits, a decimal, an RFC 3339 date-time, a normalised
// date-time, an ENUM member, any bytes). The target's judgement (target_judgement.h) weighs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "migration/tables.h"

namespace migration {

// What the copy binds for one column.
struct BoundValue {
  enum class Form { Integer, Text };
  enum class Shape {
    IntegerDigits,  // an integer's decimal digits, within Min..Max
    YearDigits,     // a YEAR's: 0, or four digits
    FloatText,      // the shortest text of a float or, with SignificandBits 53, of a double
    DecimalText,    // DECIMAL(Precision, Scale)'s digits
    DateTime,       // YYYY-MM-DD HH:MM:SS and FractionDigits, or YYYY-MM-DD when DateOnly
    Rfc3339,        // RFC 3339 with its T and zone
    ClockTime,      // a TIME's, with FractionDigits
    Members,        // one of Members (a SET's value: several, comma-separated)
    Bits,           // a BIT(BitLength)'s bytes
    Bytes,          // any bytes; exactly ByteLength of them when ByteLength is not 0
    CharText,       // a text without trailing blanks
    AnyText,
    OtherType,  // the text of the type TypeName (INET6, UUID, ...)
  };
  Form Bound = Form::Text;
  Shape TextShape = Shape::AnyText;
  // The integers' range, or that of the digits of IntegerDigits.
  long double Min = 0;
  long double Max = 0;
  bool YearValues = false;  // Integer: only 0 and 1901 to 2155
  int ExactBits = 0;        // Integer: 24 or 53 when each value is a float's or a double's
  bool NeverRead = false;   // Integer: every non-NULL value fails the read
  int SignificandBits = 0;  // FloatText: 24 for a float's text, 53 for a double's
  int Precision = 0;        // DecimalText: the digits in all
  int Scale = 0;            // DecimalText: the digits after the point
  int FractionDigits = 0;   // DateTime, ClockTime: the digits of a fraction of a second
  int BitLength = 0;        // Bits
  int ByteLength = 0;       // Bytes: a BINARY's length; 0 for any number of bytes
  bool DateOnly = false;
  bool SetValue = false;
  std::vector<std::string> Members;  // unquoted
  std::string TypeName;
};

// Returns what the copy binds for a column of source type `sourceType` read
// into `kind`; `normalised` when the text passes through formatTimestamp,
// `parseTime` as the source string says.
BoundValue boundValue(std::string_view sourceType, ValueKind kind, bool normalised, bool parseTime);

// Returns an integer bound whatever the source holds: a replacement uid, the
// target's own ids.
BoundValue boundInteger(long double min, long double max);

// Returns the range of the values a column of type `columnType` can hold when
// it is an integer column, or nothing.
std::optional<std::pair<long double, long double>> integerRange(std::string_view columnType);

}  // namespace migration
