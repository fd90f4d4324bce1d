/*
 * Checks the text Progress::fit builds for a copy step and for a clean-up statement, with no
 * terminal, clock or Progress object involved. Two helpers fix the table names and the timings, so
 * the tests vary mainly the width. No step or run time is passed, so those fields stay out of the
 * expected lines.
 */
#include "support/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

std::string copyLine(size_t columns, uint64_t rows = 12345, int64_t millis = 2500) {
  char buffer[256];
  return std::string(
      Progress::fit(buffer, sizeof buffer, columns, "m_stream_messages", {}, false, rows, millis));
}

std::string cleanLine(size_t columns) {
  char buffer[256];
  return std::string(
      Progress::fit(buffer, sizeof buffer, columns, "m_task_messages", "DELETE", true, 0, 61250));
}

// The full copy line is 50 characters: 19 for indent and table, then 12, 13 and 6 for the fields
// with their separators. It therefore needs 51 columns; at 50 the rate goes and 37 characters
// remain.
TEST(ProgressFit, DropsWholeFieldsLeastUsefulFirst) {
  struct Case {
    size_t Columns;
    std::string Copy;
    std::string Clean;
  };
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

// Zero elapsed time must not be divided by, and a negative one is clamped to zero before the
// unsigned cast.
TEST(ProgressFit, RateAndTimeBeforeTheFirstMillisecond) {
  EXPECT_EQ(copyLine(0, 0, 0), "  m_stream_messages: 0 rows, 0 rows/s, 0.0s");
  EXPECT_EQ(copyLine(0, 7, -3), "  m_stream_messages: 7 rows, 0 rows/s, 0.0s");
}

}  // namespace
}  // namespace support
