// A live status line for long steps, shown only when standard error is a
// terminal. It opens with the step ("2/4") and ends with the time since the
// run began. A copy step's line names the table and shows the rows handled, the
// rows per second and the time elapsed; the clean-up's line names the table and
// the kind of statement running and how long it has been running, so a wait
// behind a lock is visible. The line is redrawn four times a second by whoever
// waits on the network (redrawDue, redraw: a statement can block for minutes,
// and a timer signal would interrupt the wait), erased before every log
// line and at the end of its step, and erased before the process dies of
// SIGINT, SIGTERM or SIGHUP, so the screen ends up holding exactly the log.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/log.h"

namespace support {

class Progress : public StatusSink {
 public:
  // A copy step's line for `table`, counting rows from zero.
  explicit Progress(std::string_view table);
  // The clean-up's line; nothing is shown until the first statement().
  Progress();
  // Erases the line if it is shown.
  ~Progress() override;
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts one handled row.
  void tick() { rows_.store(rows_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  // The clean-up is about to send a statement of `kind` (SELECT, DELETE) on
  // `table`; its elapsed time counts from now. Both texts must outlive the line.
  void statement(std::string_view kind, std::string_view table);

  void holdLine() override;
  void releaseLine() override;

  // The run has begun: lines from now on show the time since.
  static void startRun();
  // Step `step` (0 to 4, as the log's headings number them) is running: lines
  // from now on show it.
  static void setStep(int step);

  // Returns the line for a terminal of `columns` columns (0: width unknown):
  // whole fields only, the least useful dropped first until it fits short of
  // the last column; empty when not even the table fits. A negative `step` or
  // `runMillis` leaves that field out.
  static std::string_view fit(char* buffer, size_t size, size_t columns, std::string_view table,
                              std::string_view kind, bool statementLine, uint64_t rows,
                              int64_t elapsedMillis, int step = -1, int64_t runMillis = -1);

 private:
  void start();
  void draw();
  void eraseShown();
  static void onTerminate(int signal);
  friend std::optional<std::chrono::steady_clock::time_point> redrawDue();
  friend void redraw();

  bool enabled_ = false;
  bool statementLine_;
  // Read by the signal handlers, so lock-free atomics only.
  std::atomic<const char*> table_{nullptr};
  std::atomic<size_t> tableSize_{0};
  std::atomic<const char*> kind_{nullptr};
  std::atomic<size_t> kindSize_{0};
  std::atomic<uint64_t> rows_{0};
  std::atomic<int64_t> startNanos_{0};
  std::atomic<bool> held_{false};
  std::atomic<bool> shown_{false};
  int64_t nextDrawNanos_ = 0;
  struct sigaction previous_[3] = {};
};

// Returns when the status line is next due to be redrawn; nothing when no line is kept. A wait
// on the network ends by then, calls redraw() and resumes.
std::optional<std::chrono::steady_clock::time_point> redrawDue();
// Redraws the status line if its time has come.
void redraw();

}  // namespace support
