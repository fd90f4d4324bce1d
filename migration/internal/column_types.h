// Whether a target column can store the value the copy binds for it as
// another value with no error and no warning (a note passes unseen). What is
// bound follows from the source column's information-schema COLUMN_TYPE, the
// kind the column is read in and the source string's parseTime: an integer,
// or a text of a known shape (an integer's digits, a decimal, an RFC 3339
// date-time, a normalised date-time, an ENUM member, any bytes). A value that
// does not fit raises a condition the copy refuses, so only silent
// conversions are judged; where only the values can tell (CHAR, ENUM, SET,
// free text into a date-time), the judgement is a bind rule each value is
// checked by as it is bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/text_binds.h"
#include "migration/tables.h"

namespace migration {

// What the copy binds for one column.
struct BoundValue {
  enum class Form { Integer, Text };
  enum class Shape {
    IntegerDigits,  // an integer's decimal digits, within Min..Max
    YearDigits,     // a YEAR's: 0, or four digits
    FloatText,      // the shortest text of a float or, with Digits 53, of a double
    DecimalText,    // DECIMAL(Digits, Scale)'s digits
    DateTime,       // YYYY-MM-DD HH:MM:SS and Digits fraction digits, or YYYY-MM-DD when DateOnly
    Rfc3339,        // RFC 3339 with its T and zone
    ClockTime,      // a TIME's, with Digits fraction digits
    Members,        // one of Members (a SET's value: several, comma-separated)
    Bits,           // a BIT(Digits)'s bytes
    Bytes,          // any bytes; exactly Digits of them when Digits is not 0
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
  int Digits = 0;
  int Scale = 0;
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

struct Judgement {
  // How the target could change a bound value silently, with an example; nothing when it cannot.
  std::optional<std::string> Why;
  TextBind Bind;
};

// Judges `bound` against a target column of type `targetType`.
Judgement judgeTarget(const BoundValue& bound, std::string_view targetType);

// Returns how a target whose CheckedDateTime bind is `bind` would store `text`
// as another value without a warning, or nothing when it stores it as it is.
std::optional<std::string> dateTimeTextChange(std::string_view text, const TextBind& bind);

// Returns how a target whose bind is `bind` would store `text` as another
// value or refuse it, or nothing when it stores it as it is; for the rules
// that check each value as it is bound (CheckedDateTime, CheckedChar,
// CheckedMember, CheckedSet), nothing for the others.
std::optional<std::string> boundTextChange(std::string_view text, const TextBind& bind);

}  // namespace migration
