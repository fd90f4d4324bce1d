/*
 * Checks the exact text of the copy and clean-up lines and of durations. Each check composes a
 * fresh StatusLine from given counts and times, then has fit() render it for a terminal width,
 * where 0 sets no limit. Fields that do not fit go whole, in the order of the drop ranks given
 * when they were added. Times are passed in rather than read from the run's clock, so the tests
 * share no state and can run in any order.
 */
#include "internal/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace migration {
namespace {

// The negative defaults leave out the step number and the run's time. The braces fill step, run
// time and elapsed time in that order; the streaming time is not given, so the rate and the time
// left go by the elapsed time.
std::string copyText(size_t columns, uint64_t rows, uint64_t total, int64_t millis, int step = -1,
                     int64_t runMillis = -1) {
  terminal::StatusLine line;
  composeCopyLine(line, "m_stream_messages", rows, total, {step, runMillis, millis});
  char buffer[256];
  // Copied into a string because the buffer ends with the call.
  return std::string(line.fit(buffer, sizeof buffer, columns));
}

std::string cleanText(size_t columns, std::string_view table, std::string_view kind, int64_t millis,
                      int step = -1, int64_t runMillis = -1) {
  terminal::StatusLine line;
  composeCleanLine(line, table, kind, {step, runMillis, millis});
  char buffer[256];
  return std::string(line.fit(buffer, sizeof buffer, columns));
}

std::string copyLine(size_t columns, uint64_t rows = 12345, uint64_t total = 50000,
                     int64_t millis = 2500) {
  return copyText(columns, rows, total, millis);
}

std::string cleanLine(size_t columns) {
  // 61250 ms is past a minute, so it shows as whole seconds, 1m01s.
  return cleanText(columns, "m_task_messages", "DELETE", 61250);
}

TEST(StatusLineText, DropsWholeFieldsLeastUsefulFirst) {
  struct Case {
    size_t Columns;
    std::string Copy;
    std::string Clean;
  };
  // The figures are cut, not rounded: 12345 * 100 / 50000 gives 24%, 37655 remaining rows * 2500 /
  // 12345 gives 7625 ms or 7.6s, and 12345 * 1000 / 2500 gives 4938 rows/s.
  const std::string full =
      "  m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left, 4938 rows/s, 2.5s";
  // Several widths sit right on an edge. The full copy text has 75 characters, so it shows at 76,
  // while at 75 the rate goes and leaves 62; at 62 the elapsed time goes too and leaves 56. The
  // title is the last to go, and when it does not fit the line is empty.
  const Case cases[] = {
      {0, full, "  m_task_messages: DELETE, 1m01s"},
      {80, full, "  m_task_messages: DELETE, 1m01s"},
      // Each line stays short of the last column.
      {76, full, "  m_task_messages: DELETE, 1m01s"},
      {75, "  m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left, 2.5s",
       "  m_task_messages: DELETE, 1m01s"},
      {62, "  m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left",
       "  m_task_messages: DELETE, 1m01s"},
      {56, "  m_stream_messages: 12345 of 50000 rows, 7.6s left",
       "  m_task_messages: DELETE, 1m01s"},
      {51, "  m_stream_messages: 12345 of 50000 rows", "  m_task_messages: DELETE, 1m01s"},
      {33, "  m_stream_messages", "  m_task_messages: DELETE, 1m01s"},
      {32, "  m_stream_messages", "  m_task_messages: 1m01s"},
      {24, "  m_stream_messages", "  m_task_messages"},
      {19, "", "  m_task_messages"},
      {17, "", ""},
      {1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    EXPECT_EQ(copyLine(c.Columns), c.Copy);
    EXPECT_EQ(cleanLine(c.Columns), c.Clean);
  }
}

// The run's own fields follow the step's; on a narrow terminal the step number and the run's
// share are kept longest, as they say where the whole run is.
TEST(StatusLineText, KeepsTheStepAndTheRunsShareLongest) {
  auto copy = [](size_t columns) {
    terminal::StatusLine line;
    // The run has handled 40000 of 330000 rows in 20 s of streaming: 12%, and 290000 * 20000 /
    // 40000 = 145000 ms left, shown as 2m25s. Its 65 s in all show as 1m05s.
    composeCopyLine(line, "m_stream_messages", 12345, 50000, {2, 65'000, 2500},
                    RunRows{40'000, 330'000, 20'000});
    char buffer[256];
    return std::string(line.fit(buffer, sizeof buffer, columns));
  };
  auto clean = [](size_t columns) {
    // Step 0 is a real step and shows as 0/4; only a negative one is left out. 3725 s is 1h02m05s.
    return cleanText(columns, "m_task_messages", "DELETE", 61250, 0, 3'725'000);
  };
  struct Case {
    size_t Columns;
    std::string Copy;
    std::string Clean;
  };
  const std::string cleanFull = "  0/4 m_task_messages: DELETE, 1m01s; run 1h02m05s";
  // Fields of the step and of the run give way in turn, not one group after the other: the run's
  // row count goes before the step's share. At 65 the step's rows go, and "run" then follows the
  // title's colon. At 32 the step number goes, and at 28 the run's share, the last field beside
  // the title.
  const Case cases[] = {
      {0,
       "  2/4 m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left, 4938 rows/s, 2.5s; run "
       "40000 of 330000 rows, 12%, 2m25s left, 1m05s",
       cleanFull},
      {120,
       "  2/4 m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left, 2.5s; run 40000 of 330000 "
       "rows, 12%, 2m25s left, 1m05s",
       cleanFull},
      {116,
       "  2/4 m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left; run 40000 of 330000 rows, "
       "12%, 2m25s left, 1m05s",
       cleanFull},
      {110,
       "  2/4 m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left; run 12%, 2m25s left, 1m05s",
       cleanFull},
      {88, "  2/4 m_stream_messages: 12345 of 50000 rows, 24%, 7.6s left; run 12%, 2m25s left",
       cleanFull},
      {80, "  2/4 m_stream_messages: 12345 of 50000 rows, 7.6s left; run 12%, 2m25s left",
       cleanFull},
      {76, "  2/4 m_stream_messages: 12345 of 50000 rows; run 12%, 2m25s left", cleanFull},
      {65, "  2/4 m_stream_messages: run 12%, 2m25s left", cleanFull},
      {50, "  2/4 m_stream_messages: run 12%, 2m25s left", "  0/4 m_task_messages: DELETE, 1m01s"},
      {44, "  2/4 m_stream_messages: run 12%", "  0/4 m_task_messages: DELETE, 1m01s"},
      {36, "  2/4 m_stream_messages: run 12%", "  0/4 m_task_messages: 1m01s"},
      {32, "  m_stream_messages: run 12%", "  0/4 m_task_messages: 1m01s"},
      {28, "  m_stream_messages", "  0/4 m_task_messages"},
      {21, "  m_stream_messages", "  m_task_messages"},
      {19, "", "  m_task_messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    EXPECT_EQ(copy(c.Columns), c.Copy);
    EXPECT_EQ(clean(c.Columns), c.Clean);
  }
}

// The step's time and the run's in one form, so a step never shows longer than the run it is
// part of (a step's "4.7s" once stood beside the run's "run 4s").
TEST(StatusLineText, StepAndRunTimeInOneForm) {
  struct Case {
    int64_t Millis;
    std::string Want;
  };
  // The values lie on both sides of each change of form. 59'999 must stay 59.9s, since rounding
  // would show 60.0s, and hours run on past a day: 360061 s is 100h01m01s.
  for (const Case& c : std::vector<Case>{{0, "0.0s"},
                                         {4'790, "4.7s"},
                                         {59'999, "59.9s"},
                                         {60'000, "1m00s"},
                                         {3'599'999, "59m59s"},
                                         {3'600'000, "1h00m00s"},
                                         {100 * 3'600'000 + 61'000, "100h01m01s"}}) {
    SCOPED_TRACE(c.Millis);
    EXPECT_EQ(durationText(c.Millis), c.Want);
    // The same time is given for the step and the run, so both must come out as the same text.
    EXPECT_EQ(cleanText(0, "t", "SELECT", c.Millis, 4, c.Millis),
              "  4/4 t: SELECT, " + c.Want + "; run " + c.Want);
  }
  // The times differ by 90 ms, yet both cut to 4.7s.
  EXPECT_EQ(cleanText(0, "t", "DELETE", 4'700, 0, 4'790), "  0/4 t: DELETE, 4.7s; run 4.7s");
}

// The share and the time left from the rows handled of those counted; when the source shows
// more rows than it counted, the share stops at 100% and no time left is made up.
TEST(StatusLineText, ShareAndTimeLeftFromTheCount) {
  struct Case {
    uint64_t Rows;
    uint64_t Total;
    int64_t Millis;
    std::string Want;
  };
  // A total of 0 leaves out the share, which would divide by it, and no rows leave out the time
  // left for the same reason. A negative elapsed time counts as 0. For 1000 of 4000 rows in 90 s,
  // 3000 * 90000 / 1000 = 270000 ms gives 4m30s. At 60 of 50 the unsigned difference would wrap,
  // so no time left is worked out.
  for (const Case& c : std::vector<Case>{
           {0, 0, 0, "  m_stream_messages: 0 of 0 rows, 0 rows/s, 0.0s"},
           {0, 50, 1000, "  m_stream_messages: 0 of 50 rows, 0%, 0 rows/s, 1.0s"},
           {7, 9, -3, "  m_stream_messages: 7 of 9 rows, 77%, 0.0s left, 0 rows/s, 0.0s"},
           {1000, 4000, 90'000,
            "  m_stream_messages: 1000 of 4000 rows, 25%, 4m30s left, 11 rows/s, 1m30s"},
           {50, 50, 1000, "  m_stream_messages: 50 of 50 rows, 100%, 50 rows/s, 1.0s"},
           {60, 50, 1000, "  m_stream_messages: 60 of 50 rows, 100%, 60 rows/s, 1.0s"},
       }) {
    EXPECT_EQ(copyText(0, c.Rows, c.Total, c.Millis), c.Want);
  }
  // The rate and the time left go by the time since the rows began to stream, not the count's.
  terminal::StatusLine line;
  // 1000 rows in 10 s of streaming make 100 rows/s and 30.0s for the other 3000. Going by the 70 s
  // elapsed, they would make 14 rows/s and 3m30s.
  composeCopyLine(
      line, "m_stream_messages", 1000, 4000,
      {.Step = 1, .RunMillis = 75'000, .ElapsedMillis = 70'000, .StreamMillis = 10'000});
  char buffer[256];
  EXPECT_EQ(line.fit(buffer, sizeof buffer, 0),
            "  1/4 m_stream_messages: 1000 of 4000 rows, 25%, 30.0s left, 100 rows/s, 1m10s; run "
            "1m15s");
  // The run's share and time left go by its rows of all it counted, since they began to stream.
  for (const auto& [run, want] : std::vector<std::pair<RunRows, std::string>>{
           {{0, 0, 0}, "run 0 of 0 rows, 1m15s"},
           {{0, 9000, 0}, "run 0 of 9000 rows, 0%, 1m15s"},
           {{3000, 9000, 60'000}, "run 3000 of 9000 rows, 33%, 2m00s left, 1m15s"},
           {{9500, 9000, 60'000}, "run 9500 of 9000 rows, 100%, 1m15s"},
       }) {
    // A new line for each case, since composing adds fields and clears none.
    terminal::StatusLine withRun;
    composeCopyLine(
        withRun, "m_stream_messages", 1000, 4000,
        {.Step = 1, .RunMillis = 75'000, .ElapsedMillis = 70'000, .StreamMillis = 10'000}, run);
    // The step's part stays the same throughout; only the run's tail varies. With 3000 of 9000
    // rows in 60 s, the other 6000 need 120 s, shown as 2m00s.
    EXPECT_EQ(
        withRun.fit(buffer, sizeof buffer, 0),
        "  1/4 m_stream_messages: 1000 of 4000 rows, 25%, 30.0s left, 100 rows/s, 1m10s; " + want);
  }
}

}  // namespace
}  // namespace migration
