// Integers read from text by hand: one digit loop under every number the tool reads (option
// values, connection-string parameters, the text protocol's integer cells), without allocation,
// since the cells are read once per row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

#include "support/digits.h"

namespace support {

// The digits read so far, in 64 bits; once they no longer fit, only that is known.
struct Magnitude {
  uint64_t Value = 0;
  bool Overflow = false;
};

// Reads the digits of `base` (2 to 16, letters of either case) at the start of `text` into
// `m`, after those it holds; returns how many it read.
constexpr size_t readDigitRun(std::string_view text, unsigned base, Magnitude& m) {
  size_t n = 0;
  for (; n < text.size(); ++n) {
    int digit = base <= 10 ? (isDigit(text[n]) ? text[n] - '0' : -1) : hexValue(text[n]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) break;
    unsigned d = static_cast<unsigned>(digit);
    if (m.Overflow || m.Value > (std::numeric_limits<uint64_t>::max() - d) / base) {
      m.Overflow = true;
    } else {
      m.Value = m.Value * base + d;
    }
  }
  return n;
}

// Returns `m`, negated when `negative`, as a T, or nothing when it lies outside T's range.
template <class T>
constexpr std::optional<T> integerValue(const Magnitude& m, bool negative) {
  if (m.Overflow) return std::nullopt;
  if constexpr (std::is_unsigned_v<T>) {
    if ((negative && m.Value != 0) || m.Value > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(m.Value);
  } else {
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (m.Value > limit) return std::nullopt;
    return negative ? static_cast<T>(0 - m.Value) : static_cast<T>(m.Value);
  }
}

// Why a text is no number: not of the form asked for, or of it but outside the range.
enum class IntegerFault { Syntax, Range };

// Parses the whole of `text` as decimal digits, after one "+" or "-" when `allowSign`, into the
// range of T. A text not of that form is a Syntax fault even when its digits would overflow.
template <class T>
constexpr std::expected<T, IntegerFault> parseDecimal(std::string_view text, bool allowSign) {
  std::string_view digits = text;
  bool negative = false;
  if (allowSign && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  Magnitude m;
  size_t n = readDigitRun(digits, 10, m);
  if (n == 0 || n != digits.size()) return std::unexpected(IntegerFault::Syntax);
  auto value = integerValue<T>(m, negative);
  if (!value) return std::unexpected(IntegerFault::Range);
  return *value;
}

}  // namespace support
