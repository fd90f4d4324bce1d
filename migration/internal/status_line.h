// What the status line says during a run: on a terminal, redrawn in place; off
// one, the same text as a log line once a minute in a step that lasts longer.
// It opens with the step ("2/4", as the log's headings number them). A copy
// step's line names the table and shows the rows handled of those counted, the
// share done, the time left at the rate so far, the rows per second and the
// time elapsed, then the run's own: its rows handled of all it counted at its
// start, its share done, its time left and the time since it began. The
// clean-up's line (and the count's at the start) names the table and the kind
// of statement running and how long it has been running, so a wait behind a
// lock is visible, then the time since the run began.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "terminal/progress.h"

namespace migration {

// The run has begun: lines from now on show the time since.
void startRunClock();
// Step `step` (0 to 4) is running: lines from now on show it.
void setRunStep(int step);
// The run counted `total` rows to copy: copy lines from now on show its share.
void setRunTotal(uint64_t total);
// The time since startRunClock, in milliseconds.
int64_t runMillis();

// Where the run and the step are, for one line; a negative `Step` or
// `RunMillis` leaves that field out.
struct StepTimes {
  int Step = -1;
  int64_t RunMillis = -1;
  int64_t ElapsedMillis = 0;
  // Since the rows began to stream, which the rate and the time left go by; negative: the
  // whole elapsed time.
  int64_t StreamMillis = -1;
};

// The whole run's rows for a copy line: handled of those counted at its start, and the time
// since they began to stream, which its time left goes by.
struct RunRows {
  uint64_t Done = 0;
  uint64_t Total = 0;
  int64_t StreamMillis = -1;
};

// A time as the lines show it: tenths of a second under a minute, then whole
// seconds with minutes and hours ("4.7s", "1m05s", "1h02m05s"). Never shows a
// shorter time as the longer one.
std::string durationText(int64_t millis);

// Fills `line` with a copy step's fields: `rows` handled of `total`, and the run's when given.
// On narrow terminals the rate goes first, then the step's elapsed time, the run's rows, the
// run's time, the step's share, its time left and its rows, the run's time left, the step
// number and last the run's share.
void composeCopyLine(terminal::StatusLine& line, std::string_view table, uint64_t rows,
                     uint64_t total, const StepTimes& times,
                     const std::optional<RunRows>& run = std::nullopt);
// Fills `line` with the fields of a step waiting on `kind` (the clean-up's
// statements, the run's counts); on narrow terminals the run's time goes
// first, then the kind, its elapsed time and the step number.
void composeCleanLine(terminal::StatusLine& line, std::string_view table, std::string_view kind,
                      const StepTimes& times);

// A copy step's line for `table`, counting the rows handled from zero up to the `total` the run
// counted for it.
class CopyStatus final : public terminal::StatusSource {
 public:
  // `table` must outlive the line. The rows stream from now on.
  CopyStatus(std::string_view table, uint64_t total);

  // Counts one handled row. Rows that stream without a wait never let the
  // waits redraw, so every so many rows the line is offered a redraw here.
  void tick() {
    const uint64_t rows = rows_.load(std::memory_order_relaxed) + 1;
    rows_.store(rows, std::memory_order_relaxed);
    countRunRow();
    if ((rows & kRedrawEveryRows) == 0) terminal::redraw();
  }

  bool compose(terminal::StatusLine& line, int64_t nowNanos) const override;

 private:
  static void countRunRow();

  static constexpr uint64_t kRedrawEveryRows = 63;
  std::string_view table_;
  uint64_t total_ = 0;
  int64_t startNanos_;
  std::atomic<uint64_t> rows_{0};
  terminal::LiveLine live_{*this};  // last, so the line goes before what it shows
};

// The clean-up's line; nothing is shown until the first statement().
class CleanStatus final : public terminal::StatusSource {
 public:
  CleanStatus() = default;

  // A statement of `kind` (the clean-up's SELECT or DELETE, the run's "counting rows") on
  // `table` is about to be sent; its elapsed time counts from now. Both texts must outlive the
  // line.
  void statement(std::string_view kind, std::string_view table);

  bool compose(terminal::StatusLine& line, int64_t nowNanos) const override;

 private:
  std::string_view kind_;
  std::string_view table_;
  int64_t startNanos_ = 0;
  terminal::LiveLine live_{*this};
};

}  // namespace migration
