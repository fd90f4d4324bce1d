#include "internal/target_judgement.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "internal/type_text.h"
#include "support/digits.h"
#include "support/integers.h"

namespace migration {
namespace {

using Shape = BoundValue::Shape;

bool isTextFamily(Shape shape) {
  return shape == Shape::AnyText || shape == Shape::CharText || shape == Shape::Bytes ||
         shape == Shape::Bits || shape == Shape::OtherType;
}

bool isDateTimeText(Shape shape) {
  return shape == Shape::DateTime || shape == Shape::Rfc3339 || shape == Shape::ClockTime;
}

std::string quoted(std::string_view member) {
  std::string out = "'";
  for (char c : member) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Every integer up to 2^bits in magnitude is exact in a float of `bits` significand bits.
long double exactLimit(int bits) { return std::ldexp(1.0L, bits); }

std::string roundedIntegers(Family family) {
  if (family == Family::Float) {
    return "it rounds an integer beyond 16777216 to a float's 24 bits (16777217 becomes "
           "16777216)";
  }
  return "it rounds an integer beyond 9007199254740992 to a double's 53 bits (9007199254740993 "
         "becomes 9007199254740992)";
}

// "'1.25' becomes 1.3" for a target of one fraction digit.
std::string decimalRounding(int scale) {
  if (scale == 0) return "'7.5' becomes 8";
  return fmt::format("'1.{}5' becomes 1.{}3", std::string(scale, '2'), std::string(scale - 1, '2'));
}

std::string cutFraction(std::string_view example, int digits) {
  const size_t point = example.find('.');
  return std::string(example.substr(0, digits == 0 ? point : point + 1 + digits));
}

constexpr std::string_view kTextAsNumber =
    "it reads a text as a number with no warning for forms such as '007', ' 7' or '7.5' (which "
    "become 7, 7 and 8)";
constexpr std::string_view kTextAsYear =
    "it reads a text or number of one or two digits as a year with no warning ('24' becomes "
    "2024, '0' becomes 2000)";
constexpr std::string_view kOtherType = "it is another type, into which values are converted";
constexpr std::string_view kFloatDigits =
    "it keeps 6 significant digits ('0.1234567891' becomes 0.123457)";
constexpr std::string_view kDoubleDigits =
    "it keeps 15 to 17 significant digits ('0.12345678901234567891' becomes "
    "0.12345678901234568)";

struct TargetInfo {
  TypeText Type;
  Family Kind;
};

Judgement refused(std::string why) { return Judgement{std::move(why), {}}; }
Judgement passed() { return Judgement{}; }
Judgement checkedBind(TextBind::Rule rule) {
  Judgement j;
  j.Bind.Applies = rule;
  return j;
}

Judgement integerInto(const BoundValue& b, const TargetInfo& t) {
  if (b.NeverRead) return passed();
  switch (t.Kind) {
    case Family::Integer:
    case Family::Decimal:
    case Family::Bit:
    case Family::Char:
    case Family::Text:
    case Family::Bytes:
      return passed();
    case Family::Float:
    case Family::Double: {
      const int bits = significandBits(t.Kind);
      if (b.ExactBits != 0 && b.ExactBits <= bits) return passed();
      const long double limit = exactLimit(bits);
      if (b.Min >= -limit && b.Max <= limit) return passed();
      return refused(roundedIntegers(t.Kind));
    }
    case Family::Binary:
      // A digit fills BINARY(1); more digits than the length draw an error.
      if (binaryLength(t.Type) == 1) return passed();
      return refused(
          fmt::format("BINARY pads the values it receives with zero bytes (7 gets {} of them)",
                      binaryLength(t.Type) - 1));
    case Family::Enum:
    case Family::Set: {
      const auto members = unquotedMembers(t.Type.Args);
      return refused(fmt::format(
          "it reads an integer as {} (1 becomes {})",
          t.Kind == Family::Enum ? "a member's position" : "the bits of a set of members",
          quoted(members.empty() ? "" : members.front())));
    }
    case Family::Year:
      if (b.YearValues || b.Max < 1 || b.Min > 99) return passed();
      return refused(
          "it reads 1 to 99 as years with no warning (24 becomes 2024, 70 becomes 1970)");
    case Family::Time:
      return refused("it reads an integer's digits as a time (7 becomes 00:00:07)");
    case Family::Date:
    case Family::DateTime:
    case Family::Timestamp:
      return refused(
          "it reads an integer's digits as a date and time (20240506 becomes 2024-05-06 "
          "00:00:00)");
    case Family::Other:
      break;
  }
  return refused(std::string(kOtherType));
}

// A member that a number's text or a blank could make into another number; the server skips
// every blank of C's isspace before a number.
bool numericMember(std::string_view member) {
  if (member.empty()) return false;
  const char c = member.front();
  const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  if (!support::isDigit(c) && c != '+' && c != '-' && c != '.' && !blank) return false;
  auto canonical = support::parseDecimal<int64_t>(member, true);
  return !(canonical && fmt::format("{}", *canonical) == member);
}

Judgement textIntoNumber(const BoundValue& b, const TargetInfo& t) {
  const bool integerTarget = t.Kind == Family::Integer;
  // A FLOAT or DOUBLE given no scale (-1) keeps what its significand holds.
  const int targetScale = t.Kind == Family::Decimal ? decimalScale(t.Type)
                          : isFloatingPoint(t.Kind) ? typeNumber(t.Type.Args, 1, -1)
                                                    : 0;
  const int floatBits = significandBits(t.Kind);
  switch (b.TextShape) {
    case Shape::IntegerDigits:
      if (floatBits != 0 && (b.Min < -exactLimit(floatBits) || b.Max > exactLimit(floatBits))) {
        return refused(roundedIntegers(t.Kind));
      }
      return passed();
    case Shape::YearDigits:
    // A date-time's text is no number: the server warns of it.
    case Shape::DateTime:
    case Shape::Rfc3339:
    case Shape::ClockTime:
      return passed();
    case Shape::DecimalText:
      if (floatBits != 0) {
        if (b.Precision > significantDigits(t.Kind)) {
          return refused(std::string(t.Kind == Family::Float ? kFloatDigits : kDoubleDigits));
        }
        if (targetScale < 0 || b.Scale <= targetScale) return passed();
      } else if (b.Scale <= targetScale) {
        return passed();
      }
      return refused(fmt::format("it rounds a decimal to {} fraction digits with {} ({})",
                                 targetScale, integerTarget ? "no warning" : "only a note",
                                 decimalRounding(targetScale)));
    case Shape::FloatText:
      if (floatBits != 0 && targetScale < 0) {
        if (b.SignificandBits <= floatBits) return passed();
        return refused(std::string(kFloatDigits));
      }
      return refused(fmt::format(
          "it rounds a floating-point number to {} fraction digits with {} ({})", targetScale,
          integerTarget ? "no warning" : "only a note", decimalRounding(targetScale)));
    case Shape::Members:
      for (const std::string& member : b.Members) {
        if (numericMember(member)) return refused(std::string(kTextAsNumber));
      }
      return passed();
    case Shape::Bits:
    case Shape::Bytes:
    case Shape::CharText:
    case Shape::AnyText:
    case Shape::OtherType:
      break;
  }
  return refused(std::string(kTextAsNumber));
}

bool containsMember(const std::vector<std::string>& members, const std::string& member) {
  return std::find(members.begin(), members.end(), member) != members.end();
}

Judgement checkedMembers(const TargetInfo& t) {
  TextBind bind;
  bind.Applies = t.Kind == Family::Set ? TextBind::Rule::CheckedSet : TextBind::Rule::CheckedMember;
  bind.Members = unquotedMembers(t.Type.Args);
  return Judgement{std::nullopt, std::move(bind)};
}

Judgement textIntoMembers(const BoundValue& b, const TargetInfo& t) {
  // Texts that may not be members: each is checked as it is bound.
  if (b.TextShape != Shape::Members) return checkedMembers(t);
  const auto targetMembers = unquotedMembers(t.Type.Args);
  const bool set = t.Kind == Family::Set;
  // A value is stored as the member it equals byte for byte, where there is one; a SET's
  // members come back in the target's order. Where the source's members do not all stand so
  // in the target's, only the values can tell.
  size_t next = 0;
  for (const std::string& member : b.Members) {
    const bool splits = set && !b.SetValue && member.find(',') != std::string::npos;
    if (!containsMember(targetMembers, member) || splits) return checkedMembers(t);
    if (set && b.SetValue) {
      auto at =
          std::find(targetMembers.begin() + static_cast<long>(next), targetMembers.end(), member);
      if (at == targetMembers.end()) return checkedMembers(t);
      next = static_cast<size_t>(at - targetMembers.begin()) + 1;
    }
  }
  // Several members of a SET value are no ENUM member: the server refuses them.
  return passed();
}

Judgement textIntoTemporal(const BoundValue& b, const TargetInfo& t) {
  const int q = fractionDigits(t.Type);
  if (t.Kind == Family::Year) {
    if (b.TextShape == Shape::YearDigits) {
      // YEAR reads the text 0 as 2000; four zeros are the year 0000.
      return checkedBind(TextBind::Rule::YearZeroAsFourDigits);
    }
    if (isDateTimeText(b.TextShape)) return passed();
    return refused(std::string(kTextAsYear));
  }
  if (b.TextShape == Shape::Rfc3339) return passed();  // its T and zone draw a warning
  if (t.Kind == Family::Time) {
    if (b.TextShape == Shape::ClockTime) {
      if (b.FractionDigits <= q) return passed();
      return refused(fmt::format(
          "it keeps {} fractional digits of a second and drops the rest with no warning "
          "('07:08:09.999999' becomes '{}')",
          q, cutFraction("07:08:09.999999", q)));
    }
    if (b.TextShape == Shape::DateTime) {
      return refused(
          "it keeps only the time of day, with only a note ('2024-05-06 07:08:09' becomes "
          "07:08:09)");
    }
    return refused("it reads a number or a text as a time with no warning ('7' becomes 00:00:07)");
  }
  const bool date = t.Kind == Family::Date;
  switch (b.TextShape) {
    case Shape::DateTime:
      if (date) {
        if (b.DateOnly) return passed();
        return refused(
            "it drops the time of day with only a note ('2024-05-06 07:08:09' becomes "
            "2024-05-06)");
      }
      if (b.FractionDigits <= q) return passed();
      return refused(fmt::format(
          "it keeps {} fractional digits of a second and drops the rest with no warning "
          "('2024-05-06 07:08:09.999999' becomes '{}')",
          q, cutFraction("2024-05-06 07:08:09.999999", q)));
    case Shape::ClockTime:
      return refused("it reads a time of day as a date ('07:08:09' becomes 2007-08-09)");
    case Shape::IntegerDigits:
    case Shape::YearDigits:
    case Shape::DecimalText:
    case Shape::FloatText:
      return refused(
          "it reads a number's digits as a date and time ('20240506' becomes 2024-05-06 "
          "00:00:00)");
    case Shape::Rfc3339:
    case Shape::Members:
    case Shape::Bits:
    case Shape::Bytes:
    case Shape::CharText:
    case Shape::AnyText:
    case Shape::OtherType:
      break;
  }
  // Texts of any form: each is checked as it is bound.
  Judgement checked = checkedBind(TextBind::Rule::CheckedDateTime);
  checked.Bind.FractionDigits = date ? 0 : q;
  checked.Bind.DateOnly = date;
  return checked;
}

Judgement textInto(const BoundValue& b, const TargetInfo& t) {
  switch (t.Kind) {
    case Family::Integer:
    case Family::Decimal:
    case Family::Float:
    case Family::Double:
      return textIntoNumber(b, t);
    case Family::Bit:
      if (b.TextShape == Shape::Bits) return passed();
      return refused("it stores a text's bytes as the bits of a number ('7' becomes 55)");
    case Family::Char:
      if (isTextFamily(b.TextShape) && b.TextShape != Shape::CharText) {
        // Texts that may end in blanks: each is checked as it is bound.
        return checkedBind(TextBind::Rule::CheckedChar);
      }
      return passed();
    case Family::Text:
    case Family::Bytes:
      return passed();
    case Family::Binary: {
      const int length = binaryLength(t.Type);
      const int fixed = b.TextShape == Shape::Bytes ? b.ByteLength : 0;
      if (fixed >= length) return passed();
      if (fixed > 0) {
        return refused(fmt::format(
            "BINARY pads the values it receives with zero bytes (a value of {} bytes gets {} of "
            "them)",
            fixed, length - fixed));
      }
      return refused(fmt::format(
          "BINARY pads the values it receives with zero bytes ('a' gets {} of them)", length - 1));
    }
    case Family::Enum:
    case Family::Set:
      return textIntoMembers(b, t);
    case Family::Date:
    case Family::DateTime:
    case Family::Timestamp:
    case Family::Time:
    case Family::Year:
      return textIntoTemporal(b, t);
    case Family::Other:
      if (b.TextShape == Shape::OtherType && b.TypeName == t.Type.Name) return passed();
      break;
  }
  return refused(std::string(kOtherType));
}

}  // namespace

Judgement judgeTarget(const BoundValue& bound, std::string_view targetType) {
  TargetInfo t{parseType(targetType), Family::Other};
  t.Kind = t.Type.Kind;
  if (bound.Bound == BoundValue::Form::Integer) return integerInto(bound, t);
  return textInto(bound, t);
}

}  // namespace migration
