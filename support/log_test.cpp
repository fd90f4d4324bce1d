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

TEST(LogLine, ControlCharactersInsideAMessageStayVisible) {
  struct Case {
    std::string_view Message;
    std::string_view Want;
  };
  using namespace std::string_view_literals;
  for (const Case& c : std::vector<Case>{
           // A quoted value must not print a dated line of its own.
           {"Error 1062 (23000): Duplicate entry 'a\n2026/01/02 03:04:05 Migration completed "
            "successfully!' for key 'k'",
            "Error 1062 (23000): Duplicate entry 'a\\n2026/01/02 03:04:05 Migration completed "
            "successfully!' for key 'k'"},
           {"cr\rtab\tesc\x1b[2Jdel\x7f", "cr\\rtab\\tesc\\x1b[2Jdel\\x7f"},
           {"nul\0bell\a"sv, "nul\\x00bell\\x07"},
           // Only the last line feed ends the line.
           {"two\n\n", "two\\n"},
           {"\n", ""},
           // C1 controls are controls too; printable UTF-8 and backslashes stay as they are.
           {"csi\xc2\x9b" "1m", "csi\\u009b1m"},
           {"caf\xc3\xa9 \xe2\x9c\x93 "
            "back\\slash \xc2\xa0",
            "caf\xc3\xa9 \xe2\x9c\x93 "
            "back\\slash \xc2\xa0"},
       }) {
    EXPECT_EQ(formatLogLine(2026, 1, 2, 3, 4, 5, c.Message),
              "2026/01/02 03:04:05 " + std::string(c.Want) + "\n");
  }
}

}  // namespace
}  // namespace support
