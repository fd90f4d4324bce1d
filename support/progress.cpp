#include "support/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "support/interruption.h"
#include "support/write_all.h"

namespace support {
namespace {

constexpr int64_t kRedrawNanos = 250'000'000;
// Carriage return, then erase to the end of the line: the cursor ends at column 0.
constexpr std::string_view kErase = "\r\033[K";
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kLineBuffer = 512;

// The line of the step running (one at a time), drawn by the waits and erased by the signal
// handlers.
std::atomic<Progress*> active{nullptr};
// Where the run is, for every step's line; unset until the run says.
std::atomic<int64_t> runStartNanos{-1};
std::atomic<int> runStep{-1};

// Everything below runs inside signal handlers too: no allocation, no stdio.
void writeStderr(std::string_view s) { writeAll(STDERR_FILENO, s); }

int64_t monotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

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
  void addNumber(uint64_t v) {
    char digits[20];
    auto r = std::to_chars(digits, digits + sizeof digits, v);
    add(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  }
  std::string_view view() const { return {Data, Size}; }
};

}  // namespace

Progress::Progress(std::string_view table) : statementLine_(false) {
  table_.store(table.data());
  tableSize_.store(table.size());
  start();
}

Progress::Progress() : statementLine_(true) { start(); }

void Progress::start() {
  startNanos_.store(monotonicNanos());
  enabled_ = ::isatty(STDERR_FILENO) == 1;
  if (!enabled_) return;
  setStatusSink(this);
  active.store(this);

  nextDrawNanos_ = startNanos_.load() + kRedrawNanos;

  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  for (int s : kTerminationSignals) sigaddset(&action.sa_mask, s);
  action.sa_handler = &Progress::onTerminate;
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    int s = kTerminationSignals[i];
    ::sigaction(s, nullptr, &previous_[i]);
    // An ignored signal (nohup, a background job) stays ignored.
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(s, &action, nullptr);
  }
}

Progress::~Progress() {
  if (!enabled_) return;
  held_.store(true);
  eraseShown();
  for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
    ::sigaction(kTerminationSignals[i], &previous_[i], nullptr);
  }
  active.store(nullptr);
  setStatusSink(nullptr);
}

void Progress::startRun() { runStartNanos.store(monotonicNanos()); }

void Progress::setStep(int step) { runStep.store(step); }

void Progress::statement(std::string_view kind, std::string_view table) {
  // Held while the fields change, so a redraw never mixes two statements.
  bool wasHeld = held_.exchange(true);
  kind_.store(kind.data());
  kindSize_.store(kind.size());
  table_.store(table.data());
  tableSize_.store(table.size());
  startNanos_.store(monotonicNanos());
  held_.store(wasHeld);
}

// Erased before it is marked gone, so a termination signal in between still
// finds it marked and erases it (twice is harmless, never is not).
void Progress::eraseShown() {
  if (!shown_.load()) return;
  writeStderr(kErase);
  shown_.store(false);
}

void Progress::holdLine() {
  held_.store(true);
  eraseShown();
}

void Progress::releaseLine() { held_.store(false); }

namespace {

void addSeconds(Text& text, int64_t millis) {
  text.addNumber(static_cast<uint64_t>(millis / 1000));
  text.add(".");
  text.addNumber(static_cast<uint64_t>(millis % 1000 / 100));
  text.add("s");
}

// Whole seconds, as minutes and hours once there are any: a run can last hours.
void addRunTime(Text& text, int64_t millis) {
  const uint64_t seconds = static_cast<uint64_t>(millis / 1000);
  auto addTwoDigits = [&](uint64_t v) {
    if (v < 10) text.add("0");
    text.addNumber(v);
  };
  text.add("run ");
  if (seconds >= 3600) {
    text.addNumber(seconds / 3600);
    text.add("h");
    addTwoDigits(seconds / 60 % 60);
    text.add("m");
    addTwoDigits(seconds % 60);
  } else if (seconds >= 60) {
    text.addNumber(seconds / 60);
    text.add("m");
    addTwoDigits(seconds % 60);
  } else {
    text.addNumber(seconds);
  }
  text.add("s");
}

}  // namespace

std::string_view Progress::fit(char* buffer, size_t size, size_t columns, std::string_view table,
                               std::string_view kind, bool statementLine, uint64_t rows,
                               int64_t elapsedMillis, int step, int64_t runMillis) {
  if (elapsedMillis < 0) elapsedMillis = 0;
  constexpr size_t kMaxFields = 4;
  char fieldBuffers[kMaxFields][40];
  Text fields[kMaxFields] = {{fieldBuffers[0], sizeof fieldBuffers[0]},
                             {fieldBuffers[1], sizeof fieldBuffers[1]},
                             {fieldBuffers[2], sizeof fieldBuffers[2]},
                             {fieldBuffers[3], sizeof fieldBuffers[3]}};
  // Display order and, in dropOrder, which field goes when the line is too wide. The step
  // number goes first (its heading is in the log just above), then the run's time, then the
  // step's own fields.
  size_t count = 0;
  size_t dropOrder[kMaxFields];
  size_t drops = 0;
  if (statementLine) {
    fields[0].add(kind);
    addSeconds(fields[1], elapsedMillis);
    count = 2;  // kind, elapsed
  } else {
    fields[0].addNumber(rows);
    fields[0].add(" rows");
    fields[1].addNumber(elapsedMillis > 0 ? rows * 1000 / static_cast<uint64_t>(elapsedMillis) : 0);
    fields[1].add(" rows/s");
    addSeconds(fields[2], elapsedMillis);
    count = 3;  // rows, rows per second, elapsed
  }
  if (runMillis >= 0) {
    addRunTime(fields[count], runMillis);
    dropOrder[drops++] = count++;
  }
  if (statementLine) {
    dropOrder[drops++] = 0;
    dropOrder[drops++] = 1;
  } else {
    dropOrder[drops++] = 1;
    dropOrder[drops++] = 2;
    dropOrder[drops++] = 0;
  }
  // The step as the log's headings number it, "0/4" during the clean-up.
  char stepBuffer[8];
  Text stepText{stepBuffer, sizeof stepBuffer};
  if (step >= 0) {
    stepText.addNumber(static_cast<uint64_t>(step));
    stepText.add("/4 ");
  }
  bool stepKept = step >= 0;
  bool kept[kMaxFields] = {true, true, true, true};
  // Short of the last column: a line that fills it wraps on some terminals, and
  // a wrapped line could not be erased by returning to column 0.
  if (columns == 1) return {};
  const size_t limit = columns == 0 ? size : std::min(size, columns - 1);
  for (size_t dropped = 0;;) {
    Text line{buffer, size};
    line.add("  ");
    if (stepKept) line.add(stepText.view());
    line.add(table);
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
      if (!kept[i]) continue;
      line.add(first ? ": " : ", ");
      line.add(fields[i].view());
      first = false;
    }
    size_t wanted = 2 + (stepKept ? stepText.Size : 0) + table.size();
    for (size_t i = 0; i < count; ++i) {
      if (kept[i]) wanted += 2 + fields[i].Size;
    }
    if (wanted <= limit) return line.view();
    if (stepKept) {
      stepKept = false;
    } else if (dropped == drops) {
      return {};
    } else {
      kept[dropOrder[dropped++]] = false;
    }
  }
}

void Progress::draw() {
  if (held_.load()) return;
  const char* table = table_.load();
  if (table == nullptr) return;
  const char* kind = kind_.load();
  std::string_view kindText =
      kind == nullptr ? std::string_view() : std::string_view(kind, kindSize_.load());
  char buffer[kLineBuffer];
  const int64_t now = monotonicNanos();
  const int64_t runStart = runStartNanos.load();
  std::string_view text =
      fit(buffer + kErase.size(), sizeof buffer - kErase.size(), terminalColumns(),
          std::string_view(table, tableSize_.load()), kindText, statementLine_,
          rows_.load(std::memory_order_relaxed), (now - startNanos_.load()) / 1'000'000,
          runStep.load(), runStart < 0 ? -1 : (now - runStart) / 1'000'000);
  if (text.empty()) {
    eraseShown();
    return;
  }
  // Erase and line in one write, so the terminal never shows the row blank.
  for (size_t i = 0; i < kErase.size(); ++i) buffer[i] = kErase[i];
  writeStderr(std::string_view(buffer, kErase.size() + text.size()));
  shown_.store(true);
}

void Progress::onTerminate(int signal) {
  // Erased even when not yet marked shown: a draw cut short by the signal may
  // have written part of the line, which the last log line must not follow.
  if (active.load() != nullptr) writeStderr(kErase);
  dieOfSignal(signal);
}

std::optional<std::chrono::steady_clock::time_point> redrawDue() {
  Progress* p = active.load();
  if (p == nullptr) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(p->nextDrawNanos_));
}

void redraw() {
  Progress* p = active.load();
  if (p == nullptr) return;
  int64_t now = monotonicNanos();
  if (now < p->nextDrawNanos_) return;
  p->draw();
  // The next one a whole period on, however late this one came.
  p->nextDrawNanos_ = now + kRedrawNanos;
}

}  // namespace support
