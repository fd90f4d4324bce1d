#include "support/log.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(LogLine, DateAndTimeZeroPaddedAndOneLineFeed) {
  struct Case {
    std::string_view Message;
    std::string Want;
  };
  for (const Case& c : std::vector<Case>{
           {"Migration completed successfully!",
            "2026/01/02 03:04:05 Migration completed successfully!\n"},
           // A message that ends with its own line feed gets no second one.
           {"  Migrated 3 task messages\n", "2026/01/02 03:04:05   Migrated 3 task messages\n"},
           {"", "2026/01/02 03:04:05 \n"},
       }) {
    EXPECT_EQ(formatLogLine(2026, 1, 2, 3, 4, 5, c.Message), c.Want);
  }
  EXPECT_EQ(formatLogLine(999, 12, 31, 23, 59, 59, "x"), "0999/12/31 23:59:59 x\n");
}

}  // namespace
}  // namespace support
