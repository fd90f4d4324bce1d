/*
 * Turns text into a double-quoted form in which nothing unprintable survives. Each round decodes
 * one character, then copies it, gives it a short escape or writes it in hex; a byte that does not
 * decode is escaped alone. The log uses the same decoder, printable test and hex escapes, so a
 * change here alters log lines too.
 */
#include "support/quote.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace support {
namespace {

struct Range {
  char32_t First, Last;
};

constexpr Range kPrintable[] = {
#include "printable_ranges.inc"
};

}  // namespace

// Returns the bytes used, or 0 if `s` does not start with a valid character; `cp` may then hold a
// partial value. `s` must not be empty, as its first byte is read unchecked.
size_t decodeUtf8(std::string_view s, char32_t& cp) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t len;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Six bits per continuation byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past the last code point pass the bit pattern checks, so
  // the result is tested: E0 80 AF decodes to 0x2F, below 0x800.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

bool printable(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  const Range* end = std::end(kPrintable);
  // The search needs the ranges sorted and disjoint: only the last one starting at or before `cp`
  // is then a candidate.
  const Range* r =
      std::upper_bound(std::begin(kPrintable), end, cp,
                       [](char32_t value, const Range& range) { return value < range.First; });
  return r != std::begin(kPrintable) && cp <= r[-1].Last;
}

void appendEscape(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
  } else if (cp <= 0xFFFF) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(cp));
  }
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    char32_t cp = 0;
    size_t len = decodeUtf8(text, cp);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      // Moving on by one byte lets a valid character right after a bad lead byte survive, as in C3
      // C3 A9.
      text.remove_prefix(1);
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (printable(cp)) {
          out.append(text.substr(0, len));
        } else {
          appendEscape(out, cp);
        }
    }
    text.remove_prefix(len);
  }
  out.push_back('"');
  return out;
}

}  // namespace support
