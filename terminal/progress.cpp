#include "terminal/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <charconv>

#include "support/write_all.h"
#include "terminal/log.h"

namespace terminal {
namespace {

constexpr int64_t kRedrawNanos = 250'000'000;
// Often enough to tell a long step from a hung one, seldom enough to keep a kept log short.
constexpr int64_t kLogLineNanos = 60'000'000'000;
// Carriage return, then erase to the end of the line: the cursor ends at column 0.
constexpr std::string_view kErase = "\r\033[K";
constexpr size_t kLineBuffer = 512;

// The line of the step running, drawn by the waits, held by the log and erased by the signal
// handlers.
std::atomic<LiveLine*> active{nullptr};

// Everything below may run inside a signal handler: no allocation, no stdio.
void writeStderr(std::string_view s) { support::writeAll(STDERR_FILENO, s); }

size_t terminalColumns() {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// A bounded text builder over a caller's buffer.
struct Text {
  char* Data;
  size_t Capacity;
  size_t Size = 0;

  void add(std::string_view s) {
    for (char c : s) {
      if (Size < Capacity) Data[Size++] = c;
    }
  }
};

}  // namespace

int64_t monotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

StatusLine::Field& StatusLine::Field::add(std::string_view s) {
  for (char c : s) {
    if (size_ < sizeof data_) data_[size_++] = c;
  }
  return *this;
}

StatusLine::Field& StatusLine::Field::addNumber(uint64_t v) {
  char digits[20];
  auto r = std::to_chars(digits, digits + sizeof digits, v);
  return add(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
}

StatusLine::Field& StatusLine::Field::addTwoDigits(uint64_t v) {
  if (v < 10) add("0");
  return addNumber(v);
}

StatusLine::Field& StatusLine::add(Place place, int drop) {
  Field& field = fields_[count_ < kMaxFields ? count_++ : kMaxFields];
  field.size_ = 0;
  field.place_ = place;
  field.drop_ = drop;
  return field;
}

std::string_view StatusLine::fit(char* buffer, size_t size, size_t columns) const {
  bool kept[kMaxFields];
  for (bool& k : kept) k = true;
  // Short of the last column: a line that fills it wraps on some terminals, and
  // a wrapped line could not be erased by returning to column 0.
  if (columns == 1) return {};
  const size_t limit = columns == 0 ? size : std::min(size, columns - 1);
  for (;;) {
    size_t wanted = 2 + title_.size();
    bool runShown = false;
    for (size_t i = 0; i < count_; ++i) {
      if (!kept[i]) continue;
      wanted += (fields_[i].place_ == Place::Lead ? 1 : 2) + fields_[i].size_;
      if (fields_[i].place_ == Place::Run && !runShown) wanted += std::string_view("run ").size();
      runShown = runShown || fields_[i].place_ == Place::Run;
    }
    if (wanted <= limit) break;
    size_t next = count_;
    for (size_t i = 0; i < count_; ++i) {
      if (kept[i] && (next == count_ || fields_[i].drop_ < fields_[next].drop_)) next = i;
    }
    if (next == count_) return {};
    kept[next] = false;
  }
  Text line{buffer, size};
  line.add("  ");
  for (size_t i = 0; i < count_; ++i) {
    if (!kept[i] || fields_[i].place_ != Place::Lead) continue;
    line.add(fields_[i].view());
    line.add(" ");
  }
  line.add(title_);
  bool first = true;
  for (size_t i = 0; i < count_; ++i) {
    if (!kept[i] || fields_[i].place_ != Place::Detail) continue;
    line.add(first ? ": " : ", ");
    line.add(fields_[i].view());
    first = false;
  }
  bool firstOfRun = true;
  for (size_t i = 0; i < count_; ++i) {
    if (!kept[i] || fields_[i].place_ != Place::Run) continue;
    line.add(!firstOfRun ? ", " : first ? ": run " : "; run ");
    line.add(fields_[i].view());
    firstOfRun = false;
  }
  return {line.Data, line.Size};
}

LiveLine::LiveLine(const StatusSource& source) : source_(source) {
  onTerminal_ = ::isatty(STDERR_FILENO) == 1;
  nextDrawNanos_ = monotonicNanos() + (onTerminal_ ? kRedrawNanos : kLogLineNanos);
  active.store(this);
}

LiveLine::~LiveLine() {
  held_ = true;
  eraseShown();
  active.store(nullptr);
}

// Erased before it is marked gone, so a termination signal in between still
// finds it marked and erases it (twice is harmless, never is not).
void LiveLine::eraseShown() {
  if (!shown_.load()) return;
  writeStderr(kErase);
  shown_.store(false);
}

void LiveLine::draw() {
  if (held_) return;
  StatusLine line;
  if (!source_.compose(line, monotonicNanos())) return;
  char buffer[kLineBuffer];
  if (!onTerminal_) {
    logLine(line.fit(buffer, sizeof buffer, 0));
    return;
  }
  std::string_view text =
      line.fit(buffer + kErase.size(), sizeof buffer - kErase.size(), terminalColumns());
  if (text.empty()) {
    eraseShown();
    return;
  }
  // Erase and line in one write, so the terminal never shows the row blank.
  for (size_t i = 0; i < kErase.size(); ++i) buffer[i] = kErase[i];
  writeStderr(std::string_view(buffer, kErase.size() + text.size()));
  shown_.store(true);
}

void holdStatusLine() {
  LiveLine* line = active.load();
  if (line == nullptr) return;
  line->held_ = true;
  line->eraseShown();
}

void releaseStatusLine() {
  LiveLine* line = active.load();
  if (line != nullptr) line->held_ = false;
}

void eraseStatusLineForSignal() {
  // Erased even when not yet marked shown: a draw cut short by the signal may
  // have written part of the line, which the last log line must not follow.
  // A terminal whose output is stopped takes nothing: the signal must end the run all the same.
  LiveLine* line = active.load();
  if (line != nullptr && line->onTerminal_) {
    support::writeWithin(STDERR_FILENO, kErase, std::chrono::milliseconds(100));
  }
}

std::optional<std::chrono::steady_clock::time_point> redrawDue() {
  LiveLine* line = active.load();
  if (line == nullptr) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(line->nextDrawNanos_));
}

void redraw() {
  LiveLine* line = active.load();
  if (line == nullptr) return;
  int64_t now = monotonicNanos();
  if (now < line->nextDrawNanos_) return;
  line->draw();
  // The next one a whole period on, however late this one came.
  line->nextDrawNanos_ = now + (line->onTerminal_ ? kRedrawNanos : kLogLineNanos);
}

}  // namespace terminal
