// A server's error text as it reaches the log, on arbitrary bytes: the line is one line of
// valid UTF-8 with nothing that does not print, and its escapes read back to the message.
// Input: two bytes of error number, five of SQL state, one whose low bit says whether the
// server raised it, then the server's message.
#include <string>

#include "fuzz/driver.h"
#include "internal/mysql_errors.h"
#include "support/quote.h"
#include "terminal/log.h"
#include "tests/support/utf8.h"

namespace {

constexpr std::string_view kPrefix = "2026/01/02 03:04:05 ";

// Reads the escape at the front of `line` (after its backslash) as the log writes them;
// returns its length and sets `unit` to the bytes it stands for, or 0 when malformed.
size_t readEscape(std::string_view line, std::string& unit) {
  if (line.size() < 2 || line[0] != '\\') return 0;
  switch (line[1]) {
    case 'n':
      unit = "\n";
      return 2;
    case 'r':
      unit = "\r";
      return 2;
    case 't':
      unit = "\t";
      return 2;
    default:
      break;
  }
  const size_t width = line[1] == 'x' ? 2 : line[1] == 'u' ? 4 : line[1] == 'U' ? 8 : 0;
  if (width == 0 || line.size() < 2 + width) return 0;
  char32_t value = 0;
  for (char c : line.substr(2, width)) {
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return 0;
    value = value * 16 + static_cast<char32_t>(d);
  }
  if (width == 2) {
    unit = std::string(1, static_cast<char>(value));
  } else if (value < 0x80) {
    return 0;  // the log escapes no ASCII character as \u or \U
  } else {
    unit = testsupport::utf8(value);
  }
  return 2 + width;
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  if (data.size() < 8) return;
  const unsigned code =
      static_cast<unsigned char>(data[0]) << 8 | static_cast<unsigned char>(data[1]);
  const std::string state(data.substr(2, 5));
  const bool fromServer = (data[7] & 1) != 0;
  const std::string message(data.substr(8));
  std::string text = "Failed to copy: " +
                     db::errorFrom(code, state.c_str(), message.c_str(), fromServer).message();
  const std::string line = terminal::formatLogLine(2026, 1, 2, 3, 4, 5, text);

  require(line.starts_with(kPrefix) && line.ends_with('\n'), "not a dated line", data);
  std::string_view body(line);
  body.remove_prefix(kPrefix.size());
  body.remove_suffix(1);
  // The line's own end is the one line feed at the end of the message, if any.
  if (text.ends_with('\n')) text.pop_back();

  // Walks the line along the text: each character of the text is in the line as it is when it
  // prints, else as an escape that stands for exactly it.
  std::string_view rest(text);
  while (!body.empty()) {
    char32_t cp = 0;
    const size_t len = support::decodeUtf8(body, cp);
    require(len != 0, "the line is not valid UTF-8", data);
    require(cp == '\\' || support::printable(cp), "a character that does not print", data);
    require(!rest.empty(), "the line says more than the message", data);
    if (body.substr(0, len) == rest.substr(0, len) &&
        (support::decodeUtf8(rest, cp) == len || cp == '\\')) {
      body.remove_prefix(len);
      rest.remove_prefix(len);
      continue;
    }
    std::string unit;
    const size_t width = readEscape(body, unit);
    require(width != 0, "a malformed escape", data);
    require(rest.starts_with(unit), "an escape that reads back to other bytes", data);
    char32_t original = 0;
    const size_t originalLen = support::decodeUtf8(rest, original);
    require(originalLen == 0 ? unit.size() == 1 : unit.size() == originalLen,
            "an escape for part of a character", data);
    body.remove_prefix(width);
    rest.remove_prefix(unit.size());
  }
  require(rest.empty(), "the line says less than the message", data);
}
