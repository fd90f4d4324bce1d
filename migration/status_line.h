// What the terminal's status line says during a run. It opens with the step
// ("2/4", as the log's headings number them) and ends with the time since the
// run began. A copy step's line names the table and shows the rows handled,
// the rows per second and the time elapsed; the clean-up's line names the
// table and the kind of statement running and how long it has been running,
// so a wait behind a lock is visible.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "support/progress.h"

namespace migration {

// The run has begun: lines from now on show the time since.
void startRunClock();
// Step `step` (0 to 4) is running: lines from now on show it.
void setRunStep(int step);

// Where the run and the step are, for one line; a negative `Step` or
// `RunMillis` leaves that field out.
struct StepTimes {
  int Step = -1;
  int64_t RunMillis = -1;
  int64_t ElapsedMillis = 0;
};

// Fills `line` with a copy step's fields; on narrow terminals the step goes
// first, then the run's time, the rate, the elapsed time and the rows.
void composeCopyLine(support::StatusLine& line, std::string_view table, uint64_t rows,
                     const StepTimes& times);
// Fills `line` with the clean-up's fields; on narrow terminals the step goes
// first, then the run's time, the statement's kind and its elapsed time.
void composeCleanLine(support::StatusLine& line, std::string_view table, std::string_view kind,
                      const StepTimes& times);

// A copy step's line for `table`, counting rows from zero.
class CopyStatus final : public support::StatusSource {
 public:
  // `table` must outlive the line.
  explicit CopyStatus(std::string_view table);

  // Counts one handled row.
  void tick() { rows_.store(rows_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

  bool compose(support::StatusLine& line, int64_t nowNanos) const override;

 private:
  std::string_view table_;
  int64_t startNanos_;
  std::atomic<uint64_t> rows_{0};
  support::LiveLine live_{*this};  // last, so the line goes before what it shows
};

// The clean-up's line; nothing is shown until the first statement().
class CleanStatus final : public support::StatusSource {
 public:
  CleanStatus() = default;

  // The clean-up is about to send a statement of `kind` (SELECT, DELETE) on
  // `table`; its elapsed time counts from now. Both texts must outlive the line.
  void statement(std::string_view kind, std::string_view table);

  bool compose(support::StatusLine& line, int64_t nowNanos) const override;

 private:
  std::string_view kind_;
  std::string_view table_;
  int64_t startNanos_ = 0;
  support::LiveLine live_{*this};
};

}  // namespace migration
