#include "support/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "support/digits.h"
#include "support/quote.h"
#include "support/write_all.h"

namespace support {
namespace {

StatusSink* statusSink = nullptr;

// A message may quote what a server or a stored value said. Written raw, a
// line feed there could print a dated line of its own, an escape sequence
// could move the operator's cursor and a bidirectional or invisible character
// could make the line read other than it is, so whatever quoting escapes is
// escaped here too, in the same form. Double quotes and backslashes stay as
// they are: the log does not quote.
void appendVisible(std::string& out, std::string_view message) {
  while (!message.empty()) {
    char32_t cp = 0;
    const size_t len = decodeUtf8(message, cp);
    if (len == 0) {
      const auto byte = static_cast<unsigned char>(message[0]);
      out += "\\x";
      out.push_back(hexDigit(byte >> 4));
      out.push_back(hexDigit(byte));
      message.remove_prefix(1);
      continue;
    }
    if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (printable(cp)) {
      out.append(message.substr(0, len));
    } else {
      appendEscape(out, cp);
    }
    message.remove_prefix(len);
  }
}

}  // namespace

std::string formatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view message) {
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", year, month, day,
                                 hour, minute, second);
  // One line feed at the very end is the line's own end; any other is part of the message.
  if (!message.empty() && message.back() == '\n') message.remove_suffix(1);
  appendVisible(line, message);
  line.push_back('\n');
  return line;
}

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::string line = formatLogLine(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec, message);
  if (statusSink == nullptr) {
    writeAll(STDERR_FILENO, line);
    return;
  }
  statusSink->holdLine();
  writeAll(STDERR_FILENO, line);
  statusSink->releaseLine();
}

void fatal(std::string_view message) {
  logLine(message);
  std::_Exit(1);
}

void setStatusSink(StatusSink* sink) { statusSink = sink; }

}  // namespace support
