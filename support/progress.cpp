#include "support/progress.h"

#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace support {
namespace {

constexpr std::chrono::milliseconds kRedrawInterval(250);
// Carriage return, then erase to the end of the line: the cursor ends at column 0.
constexpr std::string_view kErase = "\r\033[K";

void writeStderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}

size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace

Progress::Progress(std::string_view what)
    : what_(what),
      enabled_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {
  if (!enabled_) return;
  columns_ = terminalColumns();
  setStatusSink(this);
}

Progress::~Progress() {
  if (!enabled_) return;
  clearLine();
  setStatusSink(nullptr);
}

void Progress::clearLine() {
  if (!shown_) return;
  writeStderr(kErase);
  shown_ = false;
}

void Progress::maybeDraw() {
  auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  double rate = seconds > 0 ? static_cast<double>(rows_) / seconds : 0;
  std::string text =
      fmt::format("  {}: {} rows, {:.0f} rows/s, {:.1f}s", what_, rows_, rate, seconds);
  // A line that wraps could not be erased by returning to column 0, so it is
  // cut short of the last column (which would also make some terminals wrap).
  if (columns_ > 0) {
    if (columns_ <= 1) return;
    if (text.size() > columns_ - 1) text.resize(columns_ - 1);
  }
  writeStderr(std::string(kErase) + text);
  shown_ = true;
}

}  // namespace support
