// quote on arbitrary bytes: the result is one line of printable, valid UTF-8
// in double quotes, and reading its escapes back gives the input again.
#include <optional>
#include <string>

#include "fuzz/driver.h"
#include "support/quote.h"
#include "tests/support/utf8.h"

namespace {

// Quotes the input, checks the shape of the output, then undoes the escapes with a reader written
// here and compares the result with the input. Control bytes, UTF-8 validity and line separators
// are checked on the quoted text before the enclosing quotes are stripped for reading back. Hex
// digits are accepted in lower case only, so an upper-case one makes the escape malformed.
std::optional<char32_t> hexValue(std::string_view digits) {
  char32_t value = 0;
  for (char c : digits) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    // At most 8 digits are passed in, which just fill the 32 bits of the value.
    value = value * 16 + static_cast<char32_t>(d);
  }
  return value;
}

// Reads back the body of a quoted text; nothing when an escape is malformed.
std::optional<std::string> unquote(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') return std::nullopt;  // an inner quote must be escaped
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // Moves on to the letter after the backslash; a backslash at the very end has none.
    if (++i == body.size()) return std::nullopt;
    size_t width = 0;
    switch (body[i]) {
      case '"':
      case '\\':
        out += body[i];
        // Inside the switch, continue resumes the loop over the body and so skips the digit
        // handling below; only x, u and U break out to it.
        continue;
      case 'a':
        out += '\a';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'v':
        out += '\v';
        continue;
      case 'x':
        width = 2;
        break;
      case 'u':
        width = 4;
        break;
      case 'U':
        width = 8;
        break;
      default:
        return std::nullopt;
    }
    auto value = hexValue(body.substr(i + 1, width));
    // substr shortens silently at the end, so the length needs its own test: in the body \x0, i is
    // 1 and 1 + 2 >= 3 refuses it.
    if (i + width >= body.size() || !value) return std::nullopt;
    if (width == 2) {
      out += static_cast<char>(*value);
    } else {
      out += testsupport::utf8(*value);
    }
    // Stops on the last digit; the loop's own increment steps past it.
    i += width;
  }
  return out;
}

// True iff `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // C0 and C1 could only start overlong forms and F5 upwards only values past U+10FFFF, so they
    // get length 0, as does a stray continuation byte.
    size_t len = c < 0x80                 ? 1
                 : c >= 0xC2 && c <= 0xDF ? 2
                 : c >= 0xE0 && c <= 0xEF ? 3
                 : c >= 0xF0 && c <= 0xF4 ? 4
                                          : 0;
    if (len == 0 || i + len > s.size()) return false;
    // The shift leaves the lead byte's payload: 1F for length 2, 0F for 3 and 07 for 4.
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong two-byte forms are already excluded by the lead byte. E0 80 80 decodes to 0 and
    // fails here; ED A0 80 decodes to the surrogate D800.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

void fuzz::checkInput(std::string_view text) {
  const std::string quoted = support::quote(text);
  // Without the size test a lone quote would count as both the opening and the closing one.
  require(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"',
          "not enclosed in double quotes", text);
  // With a signed char, bytes from 0x80 up would be negative and fail the comparison with 0x20.
  for (unsigned char c : quoted) {
    require(c >= 0x20 && c != 0x7F, "a control byte left in the output", text);
  }
  require(validUtf8(quoted), "output is not valid UTF-8", text);
  require(quoted.find("\xE2\x80\xA8") == std::string::npos &&
              quoted.find("\xE2\x80\xA9") == std::string::npos,
          "a line or paragraph separator left in the output", text);
  auto back = unquote(std::string_view(quoted).substr(1, quoted.size() - 2));
  require(back.has_value(), "output holds a malformed escape", text);
  require(*back == text, "reading the escapes back does not give the input", text);
}
