#include "support/log.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "support/digits.h"
#include "support/write_all.h"

namespace support {
namespace {

StatusSink* statusSink = nullptr;

bool isC1Control(std::string_view s, size_t i) {
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xc2 &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9f;
}

// A message may quote what a server or a stored value said. Written raw, a
// line feed there could print a dated line of its own and an escape sequence
// could move the operator's cursor, so controls are written visibly instead.
void appendVisible(std::string& out, std::string_view message) {
  for (size_t i = 0; i < message.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(message[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out.push_back(hexDigit(c >> 4));
      out.push_back(hexDigit(c));
    } else if (isC1Control(message, i)) {
      unsigned char low = static_cast<unsigned char>(message[++i]);
      out += "\\u00";
      out.push_back(hexDigit(low >> 4));
      out.push_back(hexDigit(low));
    } else {
      out.push_back(static_cast<char>(c));
    }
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
