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
           // C1 controls are controls too; printable UTF-8, double quotes and backslashes
           // stay as they are.
           {"csi\xc2\x9b"
            "1m",
            "csi\\u009b1m"},
           {"caf\xc3\xa9 \xe2\x9c\x93 "
            "back\\slash \"quoted\"",
            "caf\xc3\xa9 \xe2\x9c\x93 "
            "back\\slash \"quoted\""},
           // Bytes that are not UTF-8, one escape each: a lone 0x9b would start a control
           // sequence on a terminal in 8-bit mode.
           {"Error 1105 (HY000): \x9b"
            "2K\xff!",
            "Error 1105 (HY000): \\x9b2K\\xff!"},
           {"\xc0\x80\xed\xa0\x80", "\\xc0\\x80\\xed\\xa0\\x80"},
           // What quoting escapes, in its form: separators, other spaces, bidirectional and
           // invisible format characters, private use, unassigned code points.
           {"a\xe2\x80\xa8z \xe2\x80\xae"
            "evil \xc2\xa0 \xe2\x80\x8b \xef\xbb\xbf",
            "a\\u2028z \\u202eevil \\u00a0 \\u200b \\ufeff"},
           {"\xd8\x9c\xf3\xa0\x80\x81\xee\x80\x80\xcd\xb8", "\\u061c\\U000e0001\\ue000\\u0378"},
       }) {
    EXPECT_EQ(formatLogLine(2026, 1, 2, 3, 4, 5, c.Message),
              "2026/01/02 03:04:05 " + std::string(c.Want) + "\n");
  }
}

}  // namespace
}  // namespace support
