// Decimal and hexadecimal digits, read and written by hand where a parser or
// a writer on a hot path cannot afford a formatting library.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace support {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the value of the hexadecimal digit `c` of either case, or -1 when it is none.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns the lower-case hexadecimal digit of the low four bits of `v`.
constexpr char hexDigit(unsigned v) { return "0123456789abcdef"[v & 15]; }

// Writes the last `width` decimal digits of `value` at `p`, zero-padded; returns p + width.
constexpr char* writeDigits(char* p, uint64_t value, int width) {
  char* end = p + width;
  for (char* q = end; q != p;) {
    *--q = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return end;
}

// Reads the `width` decimal digits at `pos` of `text` into `value`; returns
// false, with `value` unspecified, when the text is shorter or one is no digit.
template <class T>
constexpr bool readDigits(std::string_view text, size_t pos, size_t width, T& value) {
  if (pos + width > text.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (!isDigit(text[i])) return false;
    value = static_cast<T>(value * 10 + static_cast<T>(text[i] - '0'));
  }
  return true;
}

// Appends `value` in decimal, zero-padded to at least `width` digits.
inline void appendDigits(std::string& out, uint64_t value, int width = 0) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  for (int pad = width - static_cast<int>(r.ptr - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, r.ptr);
}

// Appends `value` in decimal with a leading "-" when negative.
inline void appendSignedDigits(std::string& out, int64_t value) {
  if (value < 0) {
    out.push_back('-');
    appendDigits(out, 0 - static_cast<uint64_t>(value));
  } else {
    appendDigits(out, static_cast<uint64_t>(value));
  }
}

}  // namespace support
