/*
 * Pins the exact text of the progress lines for copying and cleaning a table, and the order in
 * which their fields vanish as the width shrinks. The helpers compose a fresh line, fit it to a
 * width and return the text, with sample values fixed so that a case needs only a width and two
 * expected texts. Width 0 means no limit; otherwise the text must be shorter than the width. Many
 * cases sit right at a cut-off, so a longer label or separator shifts the widths as well as the
 * texts.
 */
#include "migration/status_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace migration {
namespace {

// A step or run time of -1 leaves that field out, while 0 is a real value: step 0 prints "0/4" and
// a run of 0 ms prints "run 0s".
std::string copyText(size_t columns, uint64_t rows, int64_t millis, int step = -1,
                     int64_t runMillis = -1) {
  support::StatusLine line;
  // The braces take the run's time before the step's own, the reverse of this helper's parameters;
  // swapping them would still compile, as both are int64_t.
  composeCopyLine(line, "m_stream_messages", rows, {step, runMillis, millis});
  char buffer[256];
  return std::string(line.fit(buffer, sizeof buffer, columns));
}

std::string cleanText(size_t columns, std::string_view table, std::string_view kind, int64_t millis,
                      int step = -1, int64_t runMillis = -1) {
  support::StatusLine line;
  composeCleanLine(line, table, kind, {step, runMillis, millis});
  char buffer[256];
  return std::string(line.fit(buffer, sizeof buffer, columns));
}

std::string copyLine(size_t columns, uint64_t rows = 12345, int64_t millis = 2500) {
  return copyText(columns, rows, millis);
}

std::string cleanLine(size_t columns) {
  return cleanText(columns, "m_task_messages", "DELETE", 61250);
}

TEST(StatusLineText, DropsWholeFieldsLeastUsefulFirst) {
  struct Case {
    size_t Columns;
    std::string Copy;
    std::string Clean;
  };
  // The full copy line has 50 characters, so it fits 52 columns but not 50; without the rate it
  // has 37 and fits 38 but not 37. After the rate go the time and then the row count, while the
  // clean line loses its statement kind before its time. The table name goes last and is never cut
  // short.
  const Case cases[] = {
      {0, "  m_stream_messages: 12345 rows, 4938 rows/s, 2.5s", "  m_task_messages: DELETE, 61.2s"},
      {80, "  m_stream_messages: 12345 rows, 4938 rows/s, 2.5s",
       "  m_task_messages: DELETE, 61.2s"},
      // Each line stays short of the last column.
      {52, "  m_stream_messages: 12345 rows, 4938 rows/s, 2.5s",
       "  m_task_messages: DELETE, 61.2s"},
      {50, "  m_stream_messages: 12345 rows, 2.5s", "  m_task_messages: DELETE, 61.2s"},
      {38, "  m_stream_messages: 12345 rows, 2.5s", "  m_task_messages: DELETE, 61.2s"},
      {37, "  m_stream_messages: 12345 rows", "  m_task_messages: DELETE, 61.2s"},
      {32, "  m_stream_messages: 12345 rows", "  m_task_messages: 61.2s"},
      {31, "  m_stream_messages", "  m_task_messages: 61.2s"},
      {20, "  m_stream_messages", "  m_task_messages"},
      {19, "", "  m_task_messages"},
      {1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    EXPECT_EQ(copyLine(c.Columns), c.Copy);
    EXPECT_EQ(cleanLine(c.Columns), c.Clean);
  }
}

// The step and the run's time are dropped before any field of the step's own.
TEST(StatusLineText, StepAndRunTimeGoFirst) {
  auto copy = [](size_t columns) { return copyText(columns, 12345, 2500, 2, 65'000); };
  auto clean = [](size_t columns) {
    return cleanText(columns, "m_task_messages", "DELETE", 61250, 0, 3'725'000);
  };
  struct Case {
    size_t Columns;
    std::string Copy;
    std::string Clean;
  };
  // The full copy line has 65 characters; losing "2/4 " leaves 61 and losing ", run 1m05s" leaves
  // 50, hence the changes at 65 and 61 columns. The clean line shrinks from 50 to 46 to 32 in the
  // same order.
  const Case cases[] = {
      {0, "  2/4 m_stream_messages: 12345 rows, 4938 rows/s, 2.5s, run 1m05s",
       "  0/4 m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {66, "  2/4 m_stream_messages: 12345 rows, 4938 rows/s, 2.5s, run 1m05s",
       "  0/4 m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {65, "  m_stream_messages: 12345 rows, 4938 rows/s, 2.5s, run 1m05s",
       "  0/4 m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {62, "  m_stream_messages: 12345 rows, 4938 rows/s, 2.5s, run 1m05s",
       "  0/4 m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {61, "  m_stream_messages: 12345 rows, 4938 rows/s, 2.5s",
       "  0/4 m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {51, "  m_stream_messages: 12345 rows, 4938 rows/s, 2.5s",
       "  0/4 m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {50, "  m_stream_messages: 12345 rows, 2.5s",
       "  m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {47, "  m_stream_messages: 12345 rows, 2.5s",
       "  m_task_messages: DELETE, 61.2s, run 1h02m05s"},
      {46, "  m_stream_messages: 12345 rows, 2.5s", "  m_task_messages: DELETE, 61.2s"},
      {20, "  m_stream_messages", "  m_task_messages"},
      {19, "", "  m_task_messages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    EXPECT_EQ(copy(c.Columns), c.Copy);
    EXPECT_EQ(clean(c.Columns), c.Clean);
  }
}

TEST(StatusLineText, RunTimeInWholeSecondsMinutesAndHours) {
  struct Case {
    int64_t Millis;
    std::string Want;
  };
  // Part seconds are cut off, not rounded: 59,999 ms stays 59s. Minutes and seconds take two
  // digits once a larger unit precedes them, and hours run past 99 without turning into days.
  for (const Case& c : std::vector<Case>{{0, "run 0s"},
                                         {59'999, "run 59s"},
                                         {60'000, "run 1m00s"},
                                         {3'599'999, "run 59m59s"},
                                         {3'600'000, "run 1h00m00s"},
                                         {100 * 3'600'000 + 61'000, "run 100h01m01s"}}) {
    EXPECT_EQ(cleanText(0, "t", "SELECT", 0, 4, c.Millis), "  4/4 t: SELECT, 0.0s, " + c.Want);
  }
}

TEST(StatusLineText, RateAndTimeBeforeTheFirstMillisecond) {
  // With no time elapsed the rate is 0 instead of a division by zero; a negative time counts as
  // none.
  EXPECT_EQ(copyLine(0, 0, 0), "  m_stream_messages: 0 rows, 0 rows/s, 0.0s");
  EXPECT_EQ(copyLine(0, 7, -3), "  m_stream_messages: 7 rows, 0 rows/s, 0.0s");
}

}  // namespace
}  // namespace migration
