/*
 * Turns a source column's type text, and the kind it is read into, into a BoundValue that
 * describes the values to be bound. boundValue parses the type once and branches: text kinds go to
 * textBound, which picks a shape by type family, the others to integerBound, which narrows the
 * kind's range. Bound and TextShape tell which of the other fields were filled in; the rest stay
 * at their defaults.
 */
#include "internal/bound_value.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "internal/type_text.h"

namespace migration {
namespace {

// Long double lets the unsigned 64-bit maximum and the negative minimums share one type; 2^64 - 1
// is exact only with a significand of at least 64 bits. Text kinds have no range, and {0, 0} is a
// mere filler for them.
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

// A value must fit both the column and the kind, so the two ranges are intersected: a column range
// of 0 to 255 read as Int64 stays 0 to 255. Families without a branch here, such as Decimal, keep
// the kind's whole range.
BoundValue integerBound(const TypeText& s, ValueKind kind) {
  auto [min, max] = kindRange(kind);
  BoundValue b = boundInteger(min, max);
  const Family family = s.Kind;
  if (family == Family::Integer) {
    auto [smin, smax] = rangeOf(s);
    b.Min = std::max(min, smin);
    b.Max = std::min(max, smax);
  } else if (family == Family::Year) {
    b.Min = std::max(min, 0.0L);
    b.Max = std::min(max, 2155.0L);
    b.YearValues = true;
  } else if (isFloatingPoint(family)) {
    b.ExactBits = significandBits(family);
  } else if (isTemporal(family)) {
    // A time value never reads into an integer kind, nor does a date-time's text.
    b.NeverRead = true;
  }
  return b;
}

// normalised counts only when parseTime is set, and both affect only dates, date-times and
// timestamps; YEAR and TIME get the same shape either way.
BoundValue textBound(const TypeText& s, bool normalised, bool parseTime) {
  BoundValue b;
  b.Bound = BoundValue::Form::Text;
  using S = BoundValue::Shape;
  const Family family = s.Kind;
  switch (family) {
    case Family::Integer:
      b.TextShape = S::IntegerDigits;
      std::tie(b.Min, b.Max) = rangeOf(s);
      break;
    case Family::Decimal:
      b.TextShape = S::DecimalText;
      b.Precision = decimalPrecision(s);
      b.Scale = decimalScale(s);
      break;
    case Family::Float:
    case Family::Double:
      b.TextShape = S::FloatText;
      b.SignificandBits = significandBits(family);
      break;
    case Family::Bit:
      b.TextShape = S::Bits;
      b.BitLength = bitLength(s);
      break;
    case Family::Char:
      b.TextShape = S::CharText;
      break;
    case Family::Text:
      b.TextShape = S::AnyText;
      break;
    case Family::Binary:
      b.TextShape = S::Bytes;
      b.ByteLength = binaryLength(s);
      break;
    case Family::Bytes:
      b.TextShape = S::Bytes;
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
    case Family::Year:
      b.TextShape = S::YearDigits;
      break;
    case Family::Time:
      b.TextShape = S::ClockTime;
      b.FractionDigits = fractionDigits(s);
      break;
    case Family::Date:
    case Family::DateTime:
    case Family::Timestamp:
      if (!parseTime) {
        b.TextShape = S::DateTime;
        b.DateOnly = family == Family::Date;
        b.FractionDigits = b.DateOnly ? 0 : fractionDigits(s);
      } else if (normalised) {
        // The normaliser drops the fraction; a DATE reads as its midnight.
        b.TextShape = S::DateTime;
        b.DateOnly = family == Family::Date;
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

// Only the Integer family has a range here; the Year family gives nothing, although integerBound
// limits it.
std::optional<std::pair<long double, long double>> integerRange(std::string_view columnType) {
  const TypeText t = parseType(columnType);
  if (t.Kind != Family::Integer) return std::nullopt;
  return rangeOf(t);
}

}  // namespace migration
