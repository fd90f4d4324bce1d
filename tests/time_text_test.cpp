// Date, date-time, timestamp and time columns through db::Handle: their text
// with parseTime off and on, in each loc, and the dates and wall-clock times
// that roll over.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/client_values.h"
#include "values/time_value.h"

namespace testsupport {
namespace {

using namespace std::string_view_literals;

// TIMESTAMP digits arrive in the session's zone: pin it, whatever the server's default.
const std::string kUtcSession = "&time_zone=%27%2B00%3A00%27";

struct TimeCase {
  std::string_view Type;
  std::string_view Literal;
  std::string_view Off;     // parseTime off: the server's text
  std::string_view Utc;     // parseTime on, loc=UTC
  std::string_view Local;   // parseTime on, loc=Local, TZ=Asia/Kolkata
  std::string_view Berlin;  // parseTime on, loc=Europe%2FBerlin
};

// A TIME column is text whatever parseTime and loc say.
constexpr TimeCase timeOfDay(std::string_view type, std::string_view literal,
                             std::string_view text) {
  return {type, literal, text, text, text, text};
}

TEST_F(Values, DateTimeColumnsReadAsText) {
  constexpr std::string_view kZero = "0001-01-01T00:00:00Z";
  const TimeCase cases[] = {
      {"DATE", "'2024-05-06'", "2024-05-06", "2024-05-06T00:00:00Z", "2024-05-06T00:00:00+05:30",
       "2024-05-06T00:00:00+02:00"},
      {"DATETIME", "'2024-05-06 07:08:09'", "2024-05-06 07:08:09", "2024-05-06T07:08:09Z",
       "2024-05-06T07:08:09+05:30", "2024-05-06T07:08:09+02:00"},
      {"DATETIME", "'2024-01-15 23:59:59'", "2024-01-15 23:59:59", "2024-01-15T23:59:59Z",
       "2024-01-15T23:59:59+05:30", "2024-01-15T23:59:59+01:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09.120000'", "2024-05-06 07:08:09.120000",
       "2024-05-06T07:08:09.12Z", "2024-05-06T07:08:09.12+05:30", "2024-05-06T07:08:09.12+02:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09.999999'", "2024-05-06 07:08:09.999999",
       "2024-05-06T07:08:09.999999Z", "2024-05-06T07:08:09.999999+05:30",
       "2024-05-06T07:08:09.999999+02:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09.000001'", "2024-05-06 07:08:09.000001",
       "2024-05-06T07:08:09.000001Z", "2024-05-06T07:08:09.000001+05:30",
       "2024-05-06T07:08:09.000001+02:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09'", "2024-05-06 07:08:09.000000", "2024-05-06T07:08:09Z",
       "2024-05-06T07:08:09+05:30", "2024-05-06T07:08:09+02:00"},
      {"DATETIME(3)", "'2024-05-06 07:08:09.5'", "2024-05-06 07:08:09.500",
       "2024-05-06T07:08:09.5Z", "2024-05-06T07:08:09.5+05:30", "2024-05-06T07:08:09.5+02:00"},
      {"DATETIME", "'9999-12-31 23:59:59'", "9999-12-31 23:59:59", "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59+05:30", "9999-12-31T23:59:59+01:00"},
      // Before standard time the zones kept local mean time, offsets with seconds
      // (+00:53:28, +05:53:28), which the text cuts to minutes; the digits stay.
      {"DATE", "'1000-01-01'", "1000-01-01", "1000-01-01T00:00:00Z", "1000-01-01T00:00:00+05:53",
       "1000-01-01T00:00:00+00:53"},
      {"TIMESTAMP", "'2024-05-06 07:08:09'", "2024-05-06 07:08:09", "2024-05-06T07:08:09Z",
       "2024-05-06T07:08:09+05:30", "2024-05-06T07:08:09+02:00"},
      {"TIMESTAMP(6)", "'2024-12-31 23:59:59.25'", "2024-12-31 23:59:59.250000",
       "2024-12-31T23:59:59.25Z", "2024-12-31T23:59:59.25+05:30", "2024-12-31T23:59:59.25+01:00"},
      // The all-zero value is the zero time, in UTC whatever the location.
      {"DATETIME", "'0000-00-00 00:00:00'", "0000-00-00 00:00:00", kZero, kZero, kZero},
      {"DATETIME(6)", "'0000-00-00 00:00:00'", "0000-00-00 00:00:00.000000", kZero, kZero, kZero},
      {"DATE", "'0000-00-00'", "0000-00-00", kZero, kZero, kZero},
      {"TIMESTAMP", "'0000-00-00 00:00:00'", "0000-00-00 00:00:00", kZero, kZero, kZero},
      timeOfDay("TIME", "'07:08:09'", "07:08:09"),
      timeOfDay("TIME", "'00:00:00'", "00:00:00"),
      timeOfDay("TIME(3)", "'12:34:56.789'", "12:34:56.789"),
      timeOfDay("TIME(3)", "'01:02:03'", "01:02:03.000"),
      timeOfDay("TIME(1)", "'01:02:03.4'", "01:02:03.4"),
      timeOfDay("TIME", "'100:00:00'", "100:00:00"),
      timeOfDay("TIME", "'838:59:59'", "838:59:59"),
      timeOfDay("TIME", "'-12:30:00'", "-12:30:00"),
      timeOfDay("TIME", "'-838:59:59'", "-838:59:59"),
      timeOfDay("TIME(3)", "'-00:00:01.5'", "-00:00:01.500"),
      timeOfDay("TIME(6)", "'-34:56:07.000123'", "-34:56:07.000123"),
  };
  std::vector<std::string> types, literals;
  for (const auto& c : cases) {
    types.emplace_back(c.Type);
    literals.emplace_back(c.Literal);
  }
  // The zero values need a session that does not refuse them.
  source().exec("SET SESSION sql_mode = ''");
  const std::string select = makeColumnTable("d", types, literals);

  struct Config {
    std::string Params;
    std::string_view TimeCase::*Want;
  };
  const Config configs[] = {
      {"parseTime=False&loc=UTC", &TimeCase::Off},
      // loc says nothing once the server's text is delivered as it is.
      {"parseTime=False&loc=Europe%2FBerlin", &TimeCase::Off},
      {"parseTime=True&loc=UTC", &TimeCase::Utc},
      {"parseTime=True&loc=Local", &TimeCase::Local},
      {"parseTime=True&loc=Europe%2FBerlin", &TimeCase::Berlin},
  };
  ScopedTz tz("Asia/Kolkata");
  for (const Protocol& protocol : kProtocols) {
    for (const Config& config : configs) {
      const std::string params = "charset=utf8mb4&" + config.Params + kUtcSession + protocol.Params;
      SCOPED_TRACE(params);
      auto handle = open(params);
      ASSERT_TRUE(handle);
      auto rows = readAll(*handle, "SELECT " + select + " FROM d ORDER BY id");
      ASSERT_EQ(rows.size(), 2u);
      ASSERT_EQ(rows[0].size(), std::size(cases));
      for (size_t i = 0; i < std::size(cases); ++i) {
        const TimeCase& c = cases[i];
        EXPECT_EQ(rows[0][i], std::string(c.*config.Want)) << c.Type << " " << c.Literal;
        EXPECT_EQ(rows[1][i], std::nullopt) << c.Type;
      }
    }
  }
}

// TIMESTAMP digits are those of the session's zone, then placed in loc unchanged.
TEST_F(Values, TimestampDigitsFollowSessionZone) {
  source().exec("CREATE TABLE ts (v TIMESTAMP NULL, w DATETIME NULL)");
  source().exec("INSERT INTO ts VALUES ('2024-05-06 07:08:09', '2024-05-06 07:08:09')");
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle =
        open(std::string("parseTime=True&loc=UTC&time_zone=%27%2B02%3A00%27") + protocol.Params);
    ASSERT_TRUE(handle);
    EXPECT_EQ(readAll(*handle, "SELECT v, w FROM ts"),
              (std::vector<Cells>{{"2024-05-06T09:08:09Z", "2024-05-06T07:08:09Z"}}));
  }
}

// Dates a server keeps only in relaxed modes roll over into the neighbouring
// real date with parseTime on; with it off they arrive as stored.
TEST_F(Values, InvalidCalendarDatesRollOver) {
  struct Case {
    std::string_view Stored;
    std::string_view Read;     // parseTime on, loc=UTC
    std::string_view Written;  // what the copy writes for it
  };
  const Case cases[] = {
      {"2024-02-30 10:00:00", "2024-03-01T10:00:00Z", "2024-03-01 10:00:00"},
      {"2023-02-29 00:00:00", "2023-03-01T00:00:00Z", "2023-03-01 00:00:00"},
      {"2024-04-31 23:59:59", "2024-05-01T23:59:59Z", "2024-05-01 23:59:59"},
      {"2024-05-00 12:00:00", "2024-04-30T12:00:00Z", "2024-04-30 12:00:00"},
      {"2024-00-15 08:00:00", "2023-12-15T08:00:00Z", "2023-12-15 08:00:00"},
      {"2024-00-00 00:00:00", "2023-11-30T00:00:00Z", "2023-11-30 00:00:00"},
      // A zero date with a time of day is no all-zero value: it lands before year 1.
      {"0000-00-00 10:00:00", "-0001-11-30T10:00:00Z", "-0001-11-30T10:00:00Z"},
  };
  source().exec("CREATE TABLE inv (id INT AUTO_INCREMENT PRIMARY KEY, v DATETIME NOT NULL)");
  source().exec("SET SESSION sql_mode = 'ALLOW_INVALID_DATES'");
  for (const Case& c : cases) {
    source().exec("INSERT INTO inv (v) VALUES ('" + std::string(c.Stored) + "')");
  }
  ASSERT_EQ(source().value("SELECT v FROM inv WHERE id = 1"), "2024-02-30 10:00:00");

  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto on = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    auto off = open(std::string("parseTime=False&loc=UTC") + protocol.Params);
    ASSERT_TRUE(on && off);
    auto read = readAll(*on, "SELECT v FROM inv ORDER BY id");
    auto raw = readAll(*off, "SELECT v FROM inv ORDER BY id");
    ASSERT_EQ(read.size(), std::size(cases));
    ASSERT_EQ(raw.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].Stored);
      ASSERT_TRUE(read[i][0] && raw[i][0]);
      EXPECT_EQ(*read[i][0], cases[i].Read);
      EXPECT_EQ(values::formatTimestamp(*read[i][0]), cases[i].Written);
      EXPECT_EQ(*raw[i][0], cases[i].Stored);
      EXPECT_EQ(values::formatTimestamp(*raw[i][0]), cases[i].Stored);
    }
  }
}

// Wall-clock times in a zone's spring-forward gap take the offset before the
// gap and so move past it; in the autumn overlap the earlier instant wins.
TEST_F(Values, DaylightSavingGapAndOverlap) {
  struct Case {
    std::string_view Stored;
    std::string_view Read;  // loc Europe/Berlin (named, or Local with TZ set)
  };
  const Case cases[] = {
      {"2024-03-31 01:59:59", "2024-03-31T01:59:59+01:00"},
      {"2024-03-31 02:00:00", "2024-03-31T03:00:00+02:00"},
      {"2024-03-31 02:30:00", "2024-03-31T03:30:00+02:00"},
      {"2024-03-31 02:59:59", "2024-03-31T03:59:59+02:00"},
      {"2024-03-31 03:00:00", "2024-03-31T03:00:00+02:00"},
      {"2024-03-31 02:15:00", "2024-03-31T03:15:00+02:00"},
      {"2024-10-27 01:59:59", "2024-10-27T01:59:59+02:00"},
      {"2024-10-27 02:00:00", "2024-10-27T02:00:00+02:00"},
      {"2024-10-27 02:30:00", "2024-10-27T02:30:00+02:00"},
      {"2024-10-27 03:00:00", "2024-10-27T03:00:00+01:00"},
      {"2024-10-27 02:59:59", "2024-10-27T02:59:59+02:00"},
  };
  source().exec("CREATE TABLE dst (id INT AUTO_INCREMENT PRIMARY KEY, v DATETIME NOT NULL)");
  for (const Case& c : cases) {
    source().exec("INSERT INTO dst (v) VALUES ('" + std::string(c.Stored) + "')");
  }
  ScopedTz tz("Europe/Berlin");
  for (const Protocol& protocol : kProtocols) {
    for (const char* loc : {"Europe%2FBerlin", "Local"}) {
      const std::string params = std::string("parseTime=True&loc=") + loc + protocol.Params;
      SCOPED_TRACE(params);
      auto handle = open(params);
      ASSERT_TRUE(handle);
      auto rows = readAll(*handle, "SELECT v FROM dst ORDER BY id");
      ASSERT_EQ(rows.size(), std::size(cases));
      for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(rows[i][0]);
        EXPECT_EQ(*rows[i][0], cases[i].Read) << cases[i].Stored;
      }
    }
  }
}

// loc=Local is the zone TZ gives the C library, and so the log, POSIX rules included.
TEST_F(Values, LocalFollowsAPosixRuleInTz) {
  struct Case {
    const char* Tz;
    std::string_view Summer, Winter;  // 2024-07-01 12:00:00 and 2024-01-01 12:00:00 as read
  };
  const Case cases[] = {
      {"ABC-5:45", "2024-07-01T12:00:00+05:45", "2024-01-01T12:00:00+05:45"},
      {"<+0545>-5:45", "2024-07-01T12:00:00+05:45", "2024-01-01T12:00:00+05:45"},
      {"XYZ+3:30DEF+2:30,M3.2.0,M11.1.0", "2024-07-01T12:00:00-02:30", "2024-01-01T12:00:00-03:30"},
      {":Asia/Kathmandu", "2024-07-01T12:00:00+05:45", "2024-01-01T12:00:00+05:45"},
  };
  source().exec("CREATE TABLE posix (id INT AUTO_INCREMENT PRIMARY KEY, v DATETIME NOT NULL)");
  source().exec("INSERT INTO posix (v) VALUES ('2024-07-01 12:00:00'), ('2024-01-01 12:00:00')");
  for (const Case& c : cases) {
    ScopedTz tz(c.Tz);
    for (const Protocol& protocol : kProtocols) {
      const std::string params = std::string("parseTime=True&loc=Local") + protocol.Params;
      SCOPED_TRACE(std::string(c.Tz) + " " + params);
      auto handle = open(params);
      ASSERT_TRUE(handle);
      auto rows = readAll(*handle, "SELECT v FROM posix ORDER BY id");
      ASSERT_EQ(rows.size(), 2u);
      EXPECT_EQ(rows[0][0], std::string(c.Summer));
      EXPECT_EQ(rows[1][0], std::string(c.Winter));
    }
  }
}

}  // namespace
}  // namespace testsupport
