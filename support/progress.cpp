#include "support/progress.h"

#include <fmt/format.h>
#include <unistd.h>

namespace support {
namespace {

void writeStderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

Progress::Progress(std::string_view what)
    : what_(what),
      enabled_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {
  if (enabled_) setStatusSink(this);
}

Progress::~Progress() {
  if (!enabled_) return;
  clearLine();
  setStatusSink(nullptr);
}

void Progress::clearLine() {
  if (!shown_) return;
  writeStderr("\r\033[K");
  shown_ = false;
}

void Progress::maybeDraw() {
  auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = seconds > 0 ? static_cast<double>(rows_) / seconds : 0;
  writeStderr(
      fmt::format("\r\033[K  {}: {} rows, {:.0f} rows/s, {:.1f}s", what_, rows_, rate, seconds));
  shown_ = true;
}

}  // namespace support
