/*
 * Turns the text forms of settings into values: percent-escaped strings, bools, durations,
 * integers and separated lists. The parsers return a Result, and their error messages quote the
 * input only after passing it through the caller's Shown, so new messages must do the same.
 * Durations are read as a chain of number and unit pairs, with readDurationNumber measuring each
 * number and parseDuration scaling and summing them in nanoseconds. No state is kept between
 * calls.
 */
#include "internal/value_forms.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "support/digits.h"
#include "support/integers.h"
#include "support/quote.h"

namespace dsn {

using support::Error;
using support::isDigit;
using support::Result;

namespace {

// Matching is exact and case-sensitive, so "H" or an empty unit gives nullopt.
std::optional<int64_t> unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// One number of a duration, such as the "1.5" of "1.5h": Whole and Fraction / Scale of a unit.
struct DurationNumber {
  support::Magnitude Whole;
  // Leading zeros survive only through Scale: "1.05" gives Fraction 5 and Scale 100.
  uint64_t Fraction = 0;
  uint64_t Scale = 1;
  size_t Length = 0;  // the characters read
  bool HasDigits = false;
};

DurationNumber readDurationNumber(std::string_view text) {
  // Digits beyond 10^-18 of a unit are far below a nanosecond and are dropped.
  constexpr size_t kFractionDigits = 18;
  DurationNumber number;
  size_t i = support::readDigitRun(text, 10, number.Whole);
  // Digits on either side of the point are enough, so "1." and ".5" both count while a lone "."
  // does not.
  number.HasDigits = i > 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    support::Magnitude fraction;
    // Stopping at 18 digits keeps both Fraction and Scale, at most 10^18, within 64 bits.
    size_t kept = support::readDigitRun(text.substr(i, kFractionDigits), 10, fraction);
    number.Fraction = fraction.Value;
    for (size_t k = 0; k < kept; ++k) number.Scale *= 10;
    // Dropped digits still count towards Length, or the caller would take them for the start of
    // the next number.
    size_t end = i + kept;
    while (end < text.size() && isDigit(text[end])) ++end;
    number.HasDigits = number.HasDigits || end > i;
    i = end;
  }
  number.Length = i;
  return number;
}

// The "%" at `percent` and at most the two characters after it: a multi-byte character is
// shown whole, and a byte that starts no UTF-8 sequence counts as one character.
std::string_view escapeShown(std::string_view text, size_t percent) {
  size_t end = percent + 1;
  for (int n = 0; n < 2 && end < text.size(); ++n) {
    char32_t cp;
    end += std::max<size_t>(1, support::decodeUtf8(text.substr(end), cp));
  }
  return text.substr(percent, end - percent);
}

}  // namespace

Result<std::string> percentDecode(std::string_view text, bool plusIsBlank, const Shown& shown) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a "%" or "%4" at the end is refused, not read
      // past the end.
      int high = i + 2 < text.size() ? support::hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? support::hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return Error("invalid URL escape " + support::quote(shown(escapeShown(text, i))));
      }
      // "%41" gives 4 * 16 + 1 = 65, the letter "A".
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> decodeValue(std::string_view text, const Shown& shown) {
  return percentDecode(text, true, shown);
}

// Never fails. Text that Shown touches goes through it before decoding, and if the result does not
// decode, only "****" comes back; untouched text that does not decode is returned raw.
std::string shownDecoded(std::string_view raw, const Shown& shown) {
  if (!shown.touches(raw)) return decodeValue(raw).value_or(std::string(raw));
  return decodeValue(shown(raw)).value_or("****");
}

std::optional<bool> boolValue(std::string_view text) {
  if (text == "1" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "false" || text == "FALSE" || text == "False") return false;
  return std::nullopt;
}

Result<bool> parseBool(std::string_view text, const Shown& shown) {
  if (auto value = boolValue(text)) return *value;
  return Error(fmt::format("invalid bool value: {}", shown(text)));
}

// A bare "0" is accepted too, since "no limit" is commonly written that way.
Result<int64_t> parseDuration(std::string_view text, const Shown& shown) {
  // A 64-bit whole times an hour's 3.6e12 nanoseconds overflows 64 bits but fits easily in 128, so
  // the range can be checked after the sum.
  __extension__ using Int128 = __int128;
  auto invalid = [&] { return Error("time: invalid duration " + support::quote(shown(text))); };
  if (text == "0") return 0;
  if (text.empty()) return invalid();
  Int128 total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    DurationNumber number = readDurationNumber(rest);
    auto whole = support::integerValue<int64_t>(number.Whole, false);
    // A sign is no digit, so "-5s" ends here as invalid.
    if (!whole || !number.HasDigits) return invalid();
    size_t unitEnd = number.Length;
    while (unitEnd < rest.size() && rest[unitEnd] != '.' && !isDigit(rest[unitEnd])) ++unitEnd;
    std::string_view unit = rest.substr(number.Length, unitEnd - number.Length);
    if (unit.empty()) {
      return Error("time: missing unit in duration " + support::quote(shown(text)));
    }
    auto unitNs = unitNanoseconds(unit);
    if (!unitNs) {
      return Error(fmt::format("time: unknown unit {} in duration {}", support::quote(shown(unit)),
                               support::quote(shown(text))));
    }
    // For "1.5h" this adds 1 * 3.6e12 + 5 * 3.6e12 / 10 = 5.4e12. Multiplying before dividing
    // keeps the fraction; what is left below a nanosecond is truncated.
    total += Int128(*whole) * *unitNs + Int128(number.Fraction) * *unitNs / number.Scale;
    // Checked after each pair, so the running total stays small enough for the next addition and
    // the final cast loses nothing.
    if (total > std::numeric_limits<int64_t>::max()) return invalid();
    // The unit is not empty here, so each pass shortens the rest and the loop ends.
    rest.remove_prefix(unitEnd);
  }
  return static_cast<int64_t>(total);
}

// One "+" may lead, then a "-". Digits too many for 64 bits are out of range even where what
// follows them makes the text no integer.
Result<int64_t> parseInteger(std::string_view text, const Shown& shown) {
  std::string_view digits = text;
  bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  support::Magnitude magnitude;
  size_t count = support::readDigitRun(digits, 10, magnitude);
  if (count > 0) {
    auto value = support::integerValue<int64_t>(magnitude, negative);
    if (!value) return Error("integer out of range " + support::quote(shown(text)));
    // Refuses trailing text such as "12a", and "+-5", whose two signs were both stripped above.
    if (count == digits.size() && !(plus && negative)) return *value;
  }
  return Error("invalid integer " + support::quote(shown(text)));
}

// Empty pieces are kept: "a,,b" gives three pieces, a trailing separator adds an empty last one,
// and empty text gives one empty piece.
std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t end = text.find(separator);
    pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

}  // namespace dsn
