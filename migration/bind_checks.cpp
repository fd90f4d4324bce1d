/*
 * Decides from a text value and its TextBind whether the target column would store it as something
 * else, and returns the reason as a sentence, or nothing when the value passes. boundTextChange
 * picks the check by bind.Applies: date-times go on to dateTimeTextChange and SET values to
 * isOrderedSet, while CHAR and ENUM are settled in place. The checks share no state and leave the
 * text as it is.
 */
#include "internal/bind_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "support/digits.h"

namespace migration {

// The shape is checked before the dropped digits, since the loop at the end relies on each part
// sitting at its fixed offset.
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
  // A text ending in a bare point has size 20 and fails. The size test comes first so that size()
  // - 20 cannot wrap around.
  const bool fraction = text.size() > 20 && text[19] == '.' && digits(20, text.size() - 20);
  if (!date || (text.size() > 10 && !clock) || (text.size() > 19 && !fraction)) {
    return std::string(
        "the text is no date-time of the form YYYY-MM-DD HH:MM:SS, which the "
        "target can read as another one");
  }
  // Digits the target drops count only where they are not zeros.
  const size_t kept = bind.DateOnly ? 10 : 20 + static_cast<size_t>(bind.FractionDigits);
  // With FractionDigits 3, kept is 23: a text ending in .120000 passes, one ending in .123400
  // stops at the 4. For a DATE the scan starts at 10 and ignores separators, so midnight passes.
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
  // The first member still allowed, which enforces both order and uniqueness: with members a and
  // b, the text 'b,a' finds b at 1, sets next to 2 and has nowhere left to find a.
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
    // With no default label, a compiler can warn about a rule added without a case.
    case TextBind::Rule::AsRead:
    case TextBind::Rule::YearZeroAsFourDigits:
      break;
  }
  return std::nullopt;
}

}  // namespace migration
