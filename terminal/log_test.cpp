#include "terminal/log.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/support/scoped_tz.h"

namespace terminal {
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

// The prefix a signal handler writes must be the one logLine would write at that second,
// on both sides of a change of the zone's offset.
TEST(LogLine, SignalSafePrefixFollowsTheZoneAcrossItsNextChange) {
  auto localPrefix = [](int64_t t) {
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm local{};
    localtime_r(&tt, &local);
    return formatLogLine(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                         local.tm_min, local.tm_sec, "")
        .substr(0, kLogPrefixSize);
  };
  auto safePrefix = [](int64_t t) {
    char buffer[kLogPrefixSize];
    return std::string(buffer, writeLogPrefix(buffer, t));
  };
  struct Case {
    const char* Zone;
    int64_t PreparedAt;
    int64_t Change;  // the first second of the next offset
    std::string Before, After;
  };
  for (const Case& c : std::vector<Case>{
           // 2024-03-31 01:00:00 UTC: CET to CEST.
           {"Europe/Berlin", 1711800000, 1711846800, "2024/03/31 01:59:59 ",
            "2024/03/31 03:00:00 "},
           // 2024-10-27 01:00:00 UTC: CEST back to CET, the same local hour twice.
           {"Europe/Berlin", 1727740800, 1729990800, "2024/10/27 02:59:59 ",
            "2024/10/27 02:00:00 "},
           // Half an hour, in a zone east of UTC across the date line of the UTC day.
           {"Australia/Lord_Howe", 1712000000, 1712415600, "2024/04/07 01:59:59 ",
            "2024/04/07 01:30:00 "},
           {"UTC", 1712000000, 1712000000 + 30 * 86400, "2024/05/01 19:33:19 ",
            "2024/05/01 19:33:20 "},
       }) {
    SCOPED_TRACE(c.Zone);
    testsupport::ScopedTz tz(c.Zone);
    prepareSignalSafeClock(c.PreparedAt);
    EXPECT_EQ(safePrefix(c.Change - 1), c.Before);
    EXPECT_EQ(safePrefix(c.Change), c.After);
    for (int64_t t : {c.PreparedAt, c.PreparedAt + 1, c.Change - 3601, c.Change + 3600,
                      c.Change + int64_t{86400} * 20}) {
      EXPECT_EQ(safePrefix(t), localPrefix(t)) << t;
    }
  }
}

}  // namespace
}  // namespace terminal
