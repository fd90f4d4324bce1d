#include "internal/status_line.h"

#include <algorithm>
#include <array>
#include <optional>

namespace migration {
namespace {

using terminal::StatusLine;
using Place = StatusLine::Place;

// The last step's number, not the count: steps run from 0 to 4, so the line goes from "0/4" to
// "4/4".
constexpr int kSteps = 4;

// Which field goes first when the line is too wide, the lowest first. A copy line keeps the
// step number and the run's share longest: on a narrow terminal they say where the whole run is.
enum CopyDrop {
  kDropRate,
  kDropCopyElapsed,
  kDropRunRows,
  kDropCopyRunTime,
  kDropShare,
  kDropLeft,
  kDropRows,
  kDropRunLeft,
  kDropCopyStep,
  kDropRunShare
};
// The clean-up's: the kind is what the log's lines above name least.
enum CleanDrop { kDropCleanRunTime, kDropKind, kDropCleanElapsed, kDropCleanStep };

// Unset until the run says.
std::atomic<int64_t> runStartNanos{-1};
std::atomic<int> runStep{-1};
// The run's rows: counted at its start, handled by the copy steps so far, and since when they
// stream.
std::atomic<bool> runCounted{false};
std::atomic<uint64_t> runTotalRows{0};
std::atomic<uint64_t> runRowsDone{0};
std::atomic<int64_t> runStreamStartNanos{-1};

// A run not yet started gives -1, which leaves its field out. The step's elapsed time can come out
// negative if nowNanos was taken before the step's start; the composers raise that to 0.
StepTimes timesAt(int64_t nowNanos, int64_t stepStartNanos) {
  const int64_t runStart = runStartNanos.load(std::memory_order_relaxed);
  return {runStep.load(std::memory_order_relaxed),
          runStart < 0 ? -1 : (nowNanos - runStart) / 1'000'000,
          (nowNanos - stepStartNanos) / 1'000'000};
}

void addStep(StatusLine& line, int step, int drop) {
  if (step < 0) return;
  line.add(Place::Lead, drop).addNumber(static_cast<uint64_t>(step)).add("/").addNumber(kSteps);
}

// One form for the step's time and the run's: in two forms, a step's "4.7s"
// stood beside the run's "run 4s".
void addDuration(StatusLine::Field& field, int64_t millis) {
  if (millis < 0) millis = 0;
  if (millis < 60'000) {
    field.addNumber(static_cast<uint64_t>(millis / 1000))
        .add(".")
        .addNumber(static_cast<uint64_t>(millis % 1000 / 100))
        .add("s");
    return;
  }
  const uint64_t seconds = static_cast<uint64_t>(millis / 1000);
  if (seconds >= 3600) {
    field.addNumber(seconds / 3600).add("h").addTwoDigits(seconds / 60 % 60).add("m");
  } else {
    field.addNumber(seconds / 60).add("m");
  }
  field.addTwoDigits(seconds % 60).add("s");
}

void addRunTime(StatusLine& line, int64_t millis, int drop) {
  if (millis < 0) return;
  addDuration(line.add(Place::Run, drop), millis);
}

// Rows handled of those counted, the share done and the time left at the rate so far, at
// `place`. The count and the rows read may differ when the source's reads are not repeatable:
// the share stops at 100%, and the time left is left out once the count is reached.
void addRows(StatusLine& line, Place place, uint64_t rows, uint64_t total, uint64_t streaming,
             std::array<int, 3> drops) {
  line.add(place, drops[0]).addNumber(rows).add(" of ").addNumber(total).add(" rows");
  if (total > 0) line.add(place, drops[1]).addNumber(std::min(rows, total) * 100 / total).add("%");
  if (rows > 0 && rows < total) {
    StatusLine::Field& left = line.add(place, drops[2]);
    addDuration(left, static_cast<int64_t>((total - rows) * streaming / rows));
    left.add(" left");
  }
}

}  // namespace

void startRunClock() {
  runStartNanos.store(terminal::monotonicNanos());
  runCounted.store(false);
  runRowsDone.store(0);
  runStreamStartNanos.store(-1);
}

void setRunStep(int step) { runStep.store(step); }

void setRunTotal(uint64_t total) {
  runTotalRows.store(total);
  runCounted.store(true);
}

int64_t runMillis() { return (terminal::monotonicNanos() - runStartNanos.load()) / 1'000'000; }

std::string durationText(int64_t millis) {
  StatusLine line;
  StatusLine::Field& field = line.add(Place::Detail, 0);
  addDuration(field, millis);
  return std::string(field.view());
}

void composeCopyLine(StatusLine& line, std::string_view table, uint64_t rows, uint64_t total,
                     const StepTimes& times, const std::optional<RunRows>& run) {
  const uint64_t elapsed = times.ElapsedMillis < 0 ? 0 : static_cast<uint64_t>(times.ElapsedMillis);
  const uint64_t streaming =
      times.StreamMillis < 0 ? elapsed : static_cast<uint64_t>(times.StreamMillis);
  addStep(line, times.Step, kDropCopyStep);
  line.setTitle(table);
  addRows(line, Place::Detail, rows, total, streaming, {kDropRows, kDropShare, kDropLeft});
  line.add(Place::Detail, kDropRate)
      .addNumber(streaming > 0 ? rows * 1000 / streaming : 0)
      .add(" rows/s");
  addDuration(line.add(Place::Detail, kDropCopyElapsed), static_cast<int64_t>(elapsed));
  if (run) {
    const uint64_t runStreaming =
        run->StreamMillis < 0 ? 0 : static_cast<uint64_t>(run->StreamMillis);
    addRows(line, Place::Run, run->Done, run->Total, runStreaming,
            {kDropRunRows, kDropRunShare, kDropRunLeft});
  }
  addRunTime(line, times.RunMillis, kDropCopyRunTime);
}

void composeCleanLine(StatusLine& line, std::string_view table, std::string_view kind,
                      const StepTimes& times) {
  const int64_t elapsed = times.ElapsedMillis < 0 ? 0 : times.ElapsedMillis;
  addStep(line, times.Step, kDropCleanStep);
  line.setTitle(table);
  line.add(Place::Detail, kDropKind).add(kind);
  addDuration(line.add(Place::Detail, kDropCleanElapsed), elapsed);
  addRunTime(line, times.RunMillis, kDropCleanRunTime);
}

CopyStatus::CopyStatus(std::string_view table, uint64_t total)
    : table_(table), total_(total), startNanos_(terminal::monotonicNanos()) {
  int64_t unset = -1;
  runStreamStartNanos.compare_exchange_strong(unset, startNanos_);
}

void CopyStatus::countRunRow() { runRowsDone.fetch_add(1, std::memory_order_relaxed); }

bool CopyStatus::compose(StatusLine& line, int64_t nowNanos) const {
  const StepTimes times = timesAt(nowNanos, startNanos_);
  std::optional<RunRows> run;
  if (runCounted.load(std::memory_order_relaxed)) {
    run = RunRows{runRowsDone.load(std::memory_order_relaxed),
                  runTotalRows.load(std::memory_order_relaxed),
                  (nowNanos - runStreamStartNanos.load(std::memory_order_relaxed)) / 1'000'000};
  }
  composeCopyLine(line, table_, rows_.load(std::memory_order_relaxed), total_, times, run);
  return true;
}

void CleanStatus::statement(std::string_view kind, std::string_view table) {
  kind_ = kind;
  table_ = table;
  startNanos_ = terminal::monotonicNanos();
}

bool CleanStatus::compose(StatusLine& line, int64_t nowNanos) const {
  // An empty table name stands for "no statement yet", so statement() needs a non-empty one for
  // the line to appear.
  if (table_.empty()) return false;
  composeCleanLine(line, table_, kind_, timesAt(nowNanos, startNanos_));
  return true;
}

}  // namespace migration
