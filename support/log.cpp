#include "support/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace support {
namespace {

StatusSink* statusSink = nullptr;

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string formatLogLine(int year, int month, int day, int hour, int minute, int second,
                          std::string_view message) {
  std::string line = fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d} ", year, month, day,
                                 hour, minute, second);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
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
