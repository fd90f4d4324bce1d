#include "internal/status_line.h"

#include <algorithm>

namespace migration {
namespace {

using terminal::StatusLine;
using Place = StatusLine::Place;

constexpr int kSteps = 4;

// Which field goes first when the line is too wide: the step number (its
// heading is in the log just above), then the run's time, then the step's own
// fields in ascending order from kDropFirstOwn.
enum Drop { kDropStep, kDropRunTime, kDropFirstOwn };

// A copy step's own fields, the first to go first: the rows, the share done and
// the time left say the most.
enum CopyDrop { kDropRate = kDropFirstOwn, kDropCopyElapsed, kDropShare, kDropLeft, kDropRows };
// The clean-up's: the kind is what the log's lines above name least.
enum CleanDrop { kDropKind = kDropFirstOwn, kDropCleanElapsed };

// Unset until the run says.
std::atomic<int64_t> runStartNanos{-1};
std::atomic<int> runStep{-1};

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

void addRunTime(StatusLine& line, int64_t millis) {
  if (millis < 0) return;
  addDuration(line.add(Place::Detail, kDropRunTime).add("run "), millis);
}

}  // namespace

void startRunClock() { runStartNanos.store(terminal::monotonicNanos()); }

void setRunStep(int step) { runStep.store(step); }

int64_t runMillis() { return (terminal::monotonicNanos() - runStartNanos.load()) / 1'000'000; }

std::string durationText(int64_t millis) {
  StatusLine line;
  StatusLine::Field& field = line.add(Place::Detail, 0);
  addDuration(field, millis);
  return std::string(field.view());
}

void composeCopyLine(StatusLine& line, std::string_view table, uint64_t rows, uint64_t total,
                     const StepTimes& times) {
  const uint64_t elapsed = times.ElapsedMillis < 0 ? 0 : static_cast<uint64_t>(times.ElapsedMillis);
  const uint64_t streaming =
      times.StreamMillis < 0 ? elapsed : static_cast<uint64_t>(times.StreamMillis);
  addStep(line, times.Step);
  line.setTitle(table);
  line.add(Place::Detail, kDropRows).addNumber(rows).add(" of ").addNumber(total).add(" rows");
  // The count and the rows read may differ when the source's reads are not repeatable: the
  // share stops at 100%, and the time left is left out once the count is reached.
  if (total > 0) {
    line.add(Place::Detail, kDropShare).addNumber(std::min(rows, total) * 100 / total).add("%");
  }
  if (rows > 0 && rows < total) {
    StatusLine::Field& left = line.add(Place::Detail, kDropLeft);
    addDuration(left, static_cast<int64_t>((total - rows) * streaming / rows));
    left.add(" left");
  }
  line.add(Place::Detail, kDropRate)
      .addNumber(streaming > 0 ? rows * 1000 / streaming : 0)
      .add(" rows/s");
  addDuration(line.add(Place::Detail, kDropCopyElapsed), static_cast<int64_t>(elapsed));
  addRunTime(line, times.RunMillis);
}

void composeCleanLine(StatusLine& line, std::string_view table, std::string_view kind,
                      const StepTimes& times) {
  const int64_t elapsed = times.ElapsedMillis < 0 ? 0 : times.ElapsedMillis;
  addStep(line, times.Step);
  line.setTitle(table);
  line.add(Place::Detail, kDropKind).add(kind);
  addDuration(line.add(Place::Detail, kDropCleanElapsed), elapsed);
  addRunTime(line, times.RunMillis);
}

CopyStatus::CopyStatus(std::string_view table)
    : table_(table), startNanos_(terminal::monotonicNanos()) {}

void CopyStatus::counted(uint64_t total) {
  total_ = total;
  streamStartNanos_ = terminal::monotonicNanos();
  counted_ = true;
}

bool CopyStatus::compose(StatusLine& line, int64_t nowNanos) const {
  StepTimes times = timesAt(nowNanos, startNanos_);
  // A count over many rows can take a while: the line says what the step waits for.
  if (!counted_) {
    composeCleanLine(line, table_, "counting rows", times);
    return true;
  }
  times.StreamMillis = (nowNanos - streamStartNanos_) / 1'000'000;
  composeCopyLine(line, table_, rows_.load(std::memory_order_relaxed), total_, times);
  return true;
}

void CleanStatus::statement(std::string_view kind, std::string_view table) {
  kind_ = kind;
  table_ = table;
  startNanos_ = terminal::monotonicNanos();
}

bool CleanStatus::compose(StatusLine& line, int64_t nowNanos) const {
  if (table_.empty()) return false;
  composeCleanLine(line, table_, kind_, timesAt(nowNanos, startNanos_));
  return true;
}

}  // namespace migration
