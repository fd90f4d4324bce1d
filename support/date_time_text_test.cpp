/*
 * Checks the date and date-time writers on ordinary fields, short years, zeros and values too wide
 * for their field, up to the longest text possible.
 */
#include "support/date_time_text.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

TEST(DateTimeText, PadsEachFieldToItsWidthAndKeepsWiderValuesWhole) {
  struct Case {
    DateTimeFields Fields;
    char Separator;
    std::string DateTime;
    std::string Date;
  };
  // A month of 100 has three digits and is written whole, while the day 7 beside it is still
  // padded to 07. The last case has six ten-digit fields and five separators, filling all 65
  // characters.
  const Case cases[] = {
      {{2026, 1, 2, 3, 4, 5}, '-', "2026-01-02 03:04:05", "2026-01-02"},
      {{999, 12, 31, 23, 59, 59}, '/', "0999/12/31 23:59:59", "0999/12/31"},
      {{0, 0, 0, 0, 0, 0}, '-', "0000-00-00 00:00:00", "0000-00-00"},
      {{65535, 100, 7, 255, 60, 61}, '-', "65535-100-07 255:60:61", "65535-100-07"},
      {{4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u, 4294967295u},
       '-',
       "4294967295-4294967295-4294967295 4294967295:4294967295:4294967295",
       "4294967295-4294967295-4294967295"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DateTime);
    char text[kMaxDateTimeText];
    // The writers add no terminating zero, so the string is built from the start and the returned
    // end.
    EXPECT_EQ(std::string(text, writeDateTime(text, c.Fields, c.Separator)), c.DateTime);
    EXPECT_EQ(std::string(text, writeDate(text, c.Fields, c.Separator)), c.Date);
  }
}

}  // namespace
}  // namespace support
