/*
 * Describes what a bound value can look like, given a source column's type text and the kind it is
 * read into, and also answers what integer range or name a type text has. The family decides the
 * main branch, and the type's name then separates members of one family, such as float from double
 * or year from the other temporal types. boundInteger is the starting point of integerBound and
 * also serves callers that already know their limits.
 */
#include "internal/column_types.h"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "internal/type_text.h"
#include "support/digits.h"
#include "support/integers.h"

namespace migration {
namespace {

std::pair<long double, long double> kindRange(ValueKind kind) {
  switch (kind) {
    case ValueKind::UInt64:
      return {0, std::ldexp(1.0L, 64) - 1};
    case ValueKind::Int64:
      return {-std::ldexp(1.0L, 63), std::ldexp(1.0L, 63) - 1};
    case ValueKind::NullableInt32:
      return {-std::ldexp(1.0L, 31), std::ldexp(1.0L, 31) - 1};
    case ValueKind::Text:
    case ValueKind::NullableText:
      break;
  }
  return {0, 0};
}

BoundValue integerBound(const TypeText& s, ValueKind kind) {
  auto [min, max] = kindRange(kind);
  BoundValue b = boundInteger(min, max);
  const Family family = familyOf(s.Name);
  if (family == Family::Integer) {
    // A column range of -128 to 127 read as UInt64 becomes 0 to 127.
    auto [smin, smax] = rangeOf(s);
    b.Min = std::max(min, smin);
    b.Max = std::min(max, smax);
  } else if (s.Name == "year") {
    // This branch has to stay ahead of the Temporal one, which would mark a year as never
    // readable. 2155 is the highest YEAR value in MySQL.
    b.Min = std::max(min, 0.0L);
    b.Max = std::min(max, 2155.0L);
    b.YearValues = true;
  } else if (family == Family::Float) {
    // The significand widths of single and double precision. Beyond 2^24 or 2^53 not every integer
    // is exact: 16777217 has no float of its own.
    b.ExactBits = s.Name == "float" ? 24 : 53;
  } else if (family == Family::Temporal) {
    // A time value never reads into an integer kind, nor does a date-time's text.
    b.NeverRead = true;
  }
  return b;
}

BoundValue textBound(const TypeText& s, bool normalised, bool parseTime) {
  BoundValue b;
  b.Bound = BoundValue::Form::Text;
  using S = BoundValue::Shape;
  const Family family = familyOf(s.Name);
  switch (family) {
    case Family::Integer:
      b.TextShape = S::IntegerDigits;
      std::tie(b.Min, b.Max) = rangeOf(s);
      break;
    case Family::Decimal:
      b.TextShape = S::DecimalText;
      // The meaning of Digits depends on TextShape: all digits of a decimal here, significand bits
      // for floats, the length of BIT or BINARY, fractional digits for times. The defaults 10 and
      // 0 are those of a bare DECIMAL in MySQL.
      b.Digits = typeNumber(s.Args, 0, 10);
      b.Scale = typeNumber(s.Args, 1, 0);
      break;
    case Family::Float:
      b.TextShape = S::FloatText;
      b.Digits = s.Name == "float" ? 24 : 53;
      break;
    case Family::Bit:
      b.TextShape = S::Bits;
      b.Digits = typeNumber(s.Args, 0, 1);
      break;
    case Family::Text:
      b.TextShape = s.Name == "char" ? S::CharText : S::AnyText;
      break;
    case Family::Binary:
      b.TextShape = S::Bytes;
      // Of this family only BINARY has a fixed length, 1 when none is given; the others get 0.
      b.Digits = s.Name == "binary" ? typeNumber(s.Args, 0, 1) : 0;
      break;
    case Family::Enum:
    case Family::Set:
      b.TextShape = S::Members;
      b.SetValue = family == Family::Set;
      b.Members = unquotedMembers(s.Args);
      break;
    case Family::Other:
      b.TextShape = S::OtherType;
      b.TypeName = s.Name;
      break;
    case Family::Temporal:
      if (s.Name == "year") {
        b.TextShape = S::YearDigits;
      } else if (s.Name == "time") {
        b.TextShape = S::ClockTime;
        b.Digits = typeNumber(s.Args, 0, 0);
      } else if (!parseTime) {
        // This text still has its fraction: timestamp(6) gives Digits 6, while a DATE has none.
        b.TextShape = S::DateTime;
        b.DateOnly = s.Name == "date";
        b.Digits = b.DateOnly ? 0 : typeNumber(s.Args, 0, 0);
      } else if (normalised) {
        // The normaliser drops the fraction; a DATE reads as its midnight.
        b.TextShape = S::DateTime;
        b.DateOnly = s.Name == "date";
      } else {
        b.TextShape = S::Rfc3339;
      }
      break;
  }
  return b;
}

}  // namespace

BoundValue boundInteger(long double min, long double max) {
  BoundValue b;
  b.Bound = BoundValue::Form::Integer;
  b.Min = min;
  b.Max = max;
  return b;
}

BoundValue boundValue(std::string_view sourceType, ValueKind kind, bool normalised,
                      bool parseTime) {
  const TypeText s = parseType(sourceType);
  if (kind == ValueKind::Text || kind == ValueKind::NullableText) {
    return textBound(s, normalised, parseTime);
  }
  return integerBound(s, kind);
}

std::optional<std::pair<long double, long double>> integerRange(std::string_view columnType) {
  const TypeText t = parseType(columnType);
  if (familyOf(t.Name) != Family::Integer) return std::nullopt;
  return rangeOf(t);
}

std::string typeName(std::string_view columnType) { return parseType(columnType).Name; }

}  // namespace migration
