/*
 * Composes the status line from two kinds of state: the run's start and step, kept in file-wide
 * atomics, and the table, counters and start time each status object holds. On compose(),
 * timesAt() turns both into a StepTimes, and the composers build the fields from that alone, so
 * they need no clock. Each field carries a rank that settles which goes first on a narrow
 * terminal.
 */
#include "migration/status_line.h"

namespace migration {
namespace {

using support::StatusLine;
using Place = StatusLine::Place;

// The last step's number, not the count: steps run from 0 to 4, so the line goes from "0/4" to
// "4/4".
constexpr int kSteps = 4;

// Which field goes first when the line is too wide: the step number (its
// heading is in the log just above), then the run's time, then the step's own
// fields.
enum Drop { kDropStep, kDropRunTime, kDropFirstOwn };

// Unset until the run says.
std::atomic<int64_t> runStartNanos{-1};
std::atomic<int> runStep{-1};

// A run not yet started gives -1, which leaves its field out. The step's elapsed time can come out
// negative if nowNanos was taken before the step's start; the composers raise that to 0.
StepTimes timesAt(int64_t nowNanos, int64_t stepStartNanos) {
  const int64_t runStart = runStartNanos.load(std::memory_order_relaxed);
  return {runStep.load(std::memory_order_relaxed),
          runStart < 0 ? -1 : (nowNanos - runStart) / 1'000'000,
          (nowNanos - stepStartNanos) / 1'000'000};
}

void addStep(StatusLine& line, int step) {
  if (step < 0) return;
  line.add(Place::Lead, kDropStep)
      .addNumber(static_cast<uint64_t>(step))
      .add("/")
      .addNumber(kSteps);
}

// Tenths are cut, not rounded: 12,380 ms shows as "12.3s". `millis` must not be negative, as the
// casts would turn it into a huge number.
void addSeconds(StatusLine::Field& field, int64_t millis) {
  field.addNumber(static_cast<uint64_t>(millis / 1000))
      .add(".")
      .addNumber(static_cast<uint64_t>(millis % 1000 / 100))
      .add("s");
}

// Whole seconds, as minutes and hours once there are any: a run can last hours.
void addRunTime(StatusLine& line, int64_t millis) {
  if (millis < 0) return;
  StatusLine::Field& field = line.add(Place::Detail, kDropRunTime);
  const uint64_t seconds = static_cast<uint64_t>(millis / 1000);
  field.add("run ");
  // 3,725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as "run 1h02m05s"; 95
  // seconds show as "run 1m35s". The closing "s" is shared by the three branches.
  if (seconds >= 3600) {
    field.addNumber(seconds / 3600).add("h").addTwoDigits(seconds / 60 % 60).add("m");
    field.addTwoDigits(seconds % 60);
  } else if (seconds >= 60) {
    field.addNumber(seconds / 60).add("m").addTwoDigits(seconds % 60);
  } else {
    field.addNumber(seconds);
  }
  field.add("s");
}

}  // namespace

void startRunClock() { runStartNanos.store(support::monotonicNanos()); }

void setRunStep(int step) { runStep.store(step); }

void composeCopyLine(StatusLine& line, std::string_view table, uint64_t rows,
                     const StepTimes& times) {
  const int64_t elapsed = times.ElapsedMillis < 0 ? 0 : times.ElapsedMillis;
  addStep(line, times.Step);
  line.setTitle(table);
  line.add(Place::Detail, kDropFirstOwn + 2).addNumber(rows).add(" rows");
  // The average since the step began, in whole rows: 1,500 rows in 2,000 ms give 750. Below one
  // millisecond it shows 0 rather than divide by zero.
  line.add(Place::Detail, kDropFirstOwn)
      .addNumber(elapsed > 0 ? rows * 1000 / static_cast<uint64_t>(elapsed) : 0)
      .add(" rows/s");
  addSeconds(line.add(Place::Detail, kDropFirstOwn + 1), elapsed);
  addRunTime(line, times.RunMillis);
}

void composeCleanLine(StatusLine& line, std::string_view table, std::string_view kind,
                      const StepTimes& times) {
  const int64_t elapsed = times.ElapsedMillis < 0 ? 0 : times.ElapsedMillis;
  addStep(line, times.Step);
  line.setTitle(table);
  line.add(Place::Detail, kDropFirstOwn).add(kind);
  addSeconds(line.add(Place::Detail, kDropFirstOwn + 1), elapsed);
  addRunTime(line, times.RunMillis);
}

// The step's clock starts at construction, so time spent between creating the object and the first
// row counts towards the rate.
CopyStatus::CopyStatus(std::string_view table)
    : table_(table), startNanos_(support::monotonicNanos()) {}

bool CopyStatus::compose(StatusLine& line, int64_t nowNanos) const {
  composeCopyLine(line, table_, rows_.load(std::memory_order_relaxed),
                  timesAt(nowNanos, startNanos_));
  return true;
}

void CleanStatus::statement(std::string_view kind, std::string_view table) {
  kind_ = kind;
  table_ = table;
  startNanos_ = support::monotonicNanos();
}

bool CleanStatus::compose(StatusLine& line, int64_t nowNanos) const {
  // An empty table name stands for "no statement yet", so statement() needs a non-empty one for
  // the line to appear.
  if (table_.empty()) return false;
  composeCleanLine(line, table_, kind_, timesAt(nowNanos, startNanos_));
  return true;
}

}  // namespace migration
