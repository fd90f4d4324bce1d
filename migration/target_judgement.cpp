#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "internal/column_types.h"
#include "internal/type_text.h"
#include "support/ascii_case.h"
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

std::string roundedIntegers(int bits) {
  if (bits == 24) {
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
  const std::string& name = t.Type.Name;
  switch (t.Kind) {
    case Family::Integer:
    case Family::Decimal:
    case Family::Bit:
    case Family::Text:
      return passed();
    case Family::Float: {
      const int bits = name == "float" ? 24 : 53;
      if (b.ExactBits != 0 && b.ExactBits <= bits) return passed();
      const long double limit = exactLimit(bits);
      if (b.Min >= -limit && b.Max <= limit) return passed();
      return refused(roundedIntegers(bits));
    }
    case Family::Binary:
      // A digit fills BINARY(1); more digits than the length draw an error.
      if (name != "binary" || typeNumber(t.Type.Args, 0, 1) == 1) return passed();
      return refused(
          fmt::format("BINARY pads the values it receives with zero bytes (7 gets {} of them)",
                      typeNumber(t.Type.Args, 0, 1) - 1));
    case Family::Enum:
    case Family::Set: {
      const auto members = unquotedMembers(t.Type.Args);
      return refused(fmt::format(
          "it reads an integer as {} (1 becomes {})",
          t.Kind == Family::Enum ? "a member's position" : "the bits of a set of members",
          quoted(members.empty() ? "" : members.front())));
    }
    case Family::Temporal:
      if (name == "year") {
        if (b.YearValues || b.Max < 1 || b.Min > 99) return passed();
        return refused(
            "it reads 1 to 99 as years with no warning (24 becomes 2024, 70 becomes 1970)");
      }
      if (name == "time") {
        return refused("it reads an integer's digits as a time (7 becomes 00:00:07)");
      }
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
  const std::string& name = t.Type.Name;
  const bool integerTarget = t.Kind == Family::Integer;
  const int targetScale = t.Kind == Family::Decimal ? typeNumber(t.Type.Args, 1, 0)
                          : t.Kind == Family::Float ? typeNumber(t.Type.Args, 1, -1)
                                                    : 0;
  const int floatBits = t.Kind != Family::Float ? 0 : name == "float" ? 24 : 53;
  switch (b.TextShape) {
    case Shape::IntegerDigits:
      if (floatBits != 0 && (b.Min < -exactLimit(floatBits) || b.Max > exactLimit(floatBits))) {
        return refused(roundedIntegers(floatBits));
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
        const int kept = floatBits == 24 ? 6 : 15;
        if (b.Digits > kept) {
          return refused(floatBits == 24
                             ? "it keeps 6 significant digits ('0.1234567891' becomes 0.123457)"
                             : "it keeps 15 to 17 significant digits ('0.12345678901234567891' "
                               "becomes 0.12345678901234568)");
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
        if (b.Digits <= floatBits) return passed();
        return refused("it keeps 6 significant digits ('0.1234567891' becomes 0.123457)");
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
  const std::string& name = t.Type.Name;
  const int q = typeNumber(t.Type.Args, 0, 0);
  if (name == "year") {
    if (b.TextShape == Shape::YearDigits) {
      // YEAR reads the text 0 as 2000; four zeros are the year 0000.
      return checkedBind(TextBind::Rule::YearZeroAsFourDigits);
    }
    if (isDateTimeText(b.TextShape)) return passed();
    return refused(std::string(kTextAsYear));
  }
  if (b.TextShape == Shape::Rfc3339) return passed();  // its T and zone draw a warning
  if (name == "time") {
    if (b.TextShape == Shape::ClockTime) {
      if (b.Digits <= q) return passed();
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
  const bool date = name == "date";
  switch (b.TextShape) {
    case Shape::DateTime:
      if (date) {
        if (b.DateOnly) return passed();
        return refused(
            "it drops the time of day with only a note ('2024-05-06 07:08:09' becomes "
            "2024-05-06)");
      }
      if (b.Digits <= q) return passed();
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
    default:
      break;
  }
  // Texts of any form: each is checked as it is bound.
  Judgement checked = checkedBind(TextBind::Rule::CheckedDateTime);
  checked.Bind.FractionDigits = date ? 0 : q;
  checked.Bind.DateOnly = date;
  return checked;
}

Judgement textInto(const BoundValue& b, const TargetInfo& t) {
  const std::string& name = t.Type.Name;
  switch (t.Kind) {
    case Family::Integer:
    case Family::Decimal:
    case Family::Float:
      return textIntoNumber(b, t);
    case Family::Bit:
      if (b.TextShape == Shape::Bits) return passed();
      return refused("it stores a text's bytes as the bits of a number ('7' becomes 55)");
    case Family::Text:
      if (name == "char" && (isTextFamily(b.TextShape) && b.TextShape != Shape::CharText)) {
        // Texts that may end in blanks: each is checked as it is bound.
        return checkedBind(TextBind::Rule::CheckedChar);
      }
      return passed();
    case Family::Binary: {
      if (name != "binary") return passed();
      const int length = typeNumber(t.Type.Args, 0, 1);
      const int fixed = b.TextShape == Shape::Bytes ? b.Digits : 0;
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
    case Family::Temporal:
      return textIntoTemporal(b, t);
    case Family::Other:
      if (b.TextShape == Shape::OtherType && b.TypeName == name) return passed();
      break;
  }
  return refused(std::string(kOtherType));
}

}  // namespace

Judgement judgeTarget(const BoundValue& bound, std::string_view targetType) {
  TargetInfo t{parseType(targetType), Family::Other};
  t.Kind = familyOf(t.Type.Name);
  if (bound.Bound == BoundValue::Form::Integer) return integerInto(bound, t);
  return textInto(bound, t);
}

std::optional<std::string> dateTimeTextChange(std::string_view text, const TextBind& bind) {
  auto digits = [&](size_t from, size_t n) {
    if (text.size() < from + n) return false;
    for (size_t i = from; i < from + n; ++i) {
      if (!support::isDigit(text[i])) return false;
    }
    return true;
  };
  const bool date = digits(0, 4) && text.size() >= 10 && text[4] == '-' && digits(5, 2) &&
                    text[7] == '-' && digits(8, 2);
  // The server reads a T between date and time as the blank.
  const bool clock = text.size() >= 19 && (text[10] == ' ' || text[10] == 'T') && digits(11, 2) &&
                     text[13] == ':' && digits(14, 2) && text[16] == ':' && digits(17, 2);
  const bool fraction = text.size() > 20 && text[19] == '.' && digits(20, text.size() - 20);
  if (!date || (text.size() > 10 && !clock) || (text.size() > 19 && !fraction)) {
    return std::string(
        "the text is no date-time of the form YYYY-MM-DD HH:MM:SS, which the "
        "target can read as another one");
  }
  // Digits the target drops count only where they are not zeros.
  const size_t kept = bind.DateOnly ? 10 : 20 + static_cast<size_t>(bind.FractionDigits);
  for (size_t i = kept; i < text.size(); ++i) {
    if (support::isDigit(text[i]) && text[i] != '0') {
      if (bind.DateOnly) return std::string("the target column, a DATE, drops the time of day");
      return fmt::format("the target column keeps {} fractional digits of a second",
                         bind.FractionDigits);
    }
  }
  return std::nullopt;
}

namespace {

// Whether `text` is members of `members` joined by commas, each once and in their order.
bool isOrderedSet(std::string_view text, const std::vector<std::string>& members) {
  if (text.empty()) return true;
  size_t next = 0;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    auto at = std::find(members.begin() + static_cast<long>(next), members.end(), part);
    if (at == members.end()) return false;
    next = static_cast<size_t>(at - members.begin()) + 1;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

}  // namespace

std::optional<std::string> boundTextChange(std::string_view text, const TextBind& bind) {
  switch (bind.Applies) {
    case TextBind::Rule::CheckedDateTime:
      return dateTimeTextChange(text, bind);
    case TextBind::Rule::CheckedChar:
      if (text.empty() || text.back() != ' ') return std::nullopt;
      return std::string("CHAR drops the trailing blanks of the values it receives");
    case TextBind::Rule::CheckedMember:
      if (std::find(bind.Members.begin(), bind.Members.end(), text) != bind.Members.end()) {
        return std::nullopt;
      }
      return std::string(
          "the text is none of the column's ENUM members byte for byte, and ENUM stores the "
          "member a text matches regardless of case and trailing blanks, or reads a number's "
          "text as a member's position");
    case TextBind::Rule::CheckedSet:
      if (isOrderedSet(text, bind.Members)) return std::nullopt;
      return std::string(
          "the text is not the column's SET members byte for byte, each once and in the "
          "column's order, and SET stores the members a text matches regardless of case, each "
          "once, in its own order ('b,a' becomes 'a,b')");
    case TextBind::Rule::AsRead:
    case TextBind::Rule::YearZeroAsFourDigits:
      break;
  }
  return std::nullopt;
}

}  // namespace migration
