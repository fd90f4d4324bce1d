#include "values/time_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scoped_tz.h"

namespace values {
namespace {

TEST(FormatTimestamp, RewritesAcceptedDateTimesAndPassesAllElseThrough) {
  struct Case {
    std::string_view in;
    std::string_view want;  // empty: unchanged
  };
  const Case cases[] = {
      {"2024-05-06T07:08:09Z", "2024-05-06 07:08:09"},
      // Fraction dropped, never rounded, whatever its separator or length.
      {"2024-05-06T07:08:09.12Z", "2024-05-06 07:08:09"},
      {"2024-05-06T07:08:09.999999Z", "2024-05-06 07:08:09"},
      {"2024-05-06T07:08:09,5Z", "2024-05-06 07:08:09"},
      {"2024-05-06T07:08:09.1234567890123456789Z", "2024-05-06 07:08:09"},
      {"2024-05-06T07:08:09.Z", ""},
      // Offset dropped, never applied.
      {"2024-05-06T07:08:09+08:00", "2024-05-06 07:08:09"},
      {"2024-05-06T23:30:00-02:00", "2024-05-06 23:30:00"},
      {"2024-05-06T07:08:09+24:60", "2024-05-06 07:08:09"},
      {"2024-05-06T07:08:09+25:00", ""},
      {"2024-05-06T07:08:09+00:61", ""},
      {"2024-05-06T07:08:09+0800", ""},
      {"2024-05-06T07:08:09+08", ""},
      // Hour of one digit gains its zero; three digits are refused.
      {"2024-05-06T7:08:09Z", "2024-05-06 07:08:09"},
      {"2024-05-06T007:08:09Z", ""},
      {"2024-05-06T23:59:59Z", "2024-05-06 23:59:59"},
      {"2024-05-06T24:00:00Z", ""},
      {"2024-05-06T07:60:00Z", ""},
      {"2024-05-06T07:08:60Z", ""},
      {"2024-05-06T07:08Z", ""},
      // Calendar limits, Gregorian leap years.
      {"2024-02-29T00:00:00Z", "2024-02-29 00:00:00"},
      {"2000-02-29T00:00:00Z", "2000-02-29 00:00:00"},
      {"1900-02-29T00:00:00Z", ""},
      {"2023-02-29T00:00:00Z", ""},
      {"2024-02-30T00:00:00Z", ""},
      {"2024-04-31T00:00:00Z", ""},
      {"2024-12-31T00:00:00Z", "2024-12-31 00:00:00"},
      {"2024-01-32T00:00:00Z", ""},
      {"2024-01-00T00:00:00Z", ""},
      {"2024-00-10T00:00:00Z", ""},
      {"2024-13-10T00:00:00Z", ""},
      {"0000-01-01T00:00:00Z", "0000-01-01 00:00:00"},
      {"0001-01-01T00:00:00Z", "0001-01-01 00:00:00"},
      {"9999-12-31T23:59:59Z", "9999-12-31 23:59:59"},
      {"12024-05-06T07:08:09Z", ""},
      {"2024-5-06T07:08:09Z", ""},
      // Case, separators and surroundings.
      {"2024-05-06t07:08:09Z", ""},
      {"2024-05-06T07:08:09z", ""},
      {"2024-05-06 07:08:09", ""},
      {"2024-05-06T07:08:09", ""},
      {"2024-05-06T07:08:09Z ", ""},
      {"2024-05-06T07:08:09+08:00x", ""},
      {" 2024-05-06T07:08:09Z", ""},
      {"", ""},
      {"yesterday", ""},
      {"07:08:09", ""},
      {std::string_view("2024-05-06T07:08:09\0Z", 21), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatTimestamp(c.in), c.want.empty() ? c.in : c.want) << c.in;
  }
}

TEST(FormatTimestamp, EveryCutOfAnAcceptedTextPassesThrough) {
  const std::string_view full = "2024-05-06T07:08:09.5+08:00";
  for (size_t n = 0; n < full.size(); ++n) {
    EXPECT_EQ(formatTimestamp(full.substr(0, n)), full.substr(0, n));
  }
}

TEST(FormatTimestamp, ReusesTheOutputBuffer) {
  std::string out;
  out.reserve(64);
  const char* storage = out.data();
  for (std::string_view in : {"2024-05-06T7:08:09Z", "not a date", "2024-05-06T07:08:09.5Z"}) {
    formatTimestampInto(in, out);
    EXPECT_EQ(out.data(), storage) << in;
  }
  EXPECT_EQ(out, "2024-05-06 07:08:09");

  // The text may live in the buffer itself.
  out = "2024-05-06T7:08:09-02:00";
  formatTimestampInto(out, out);
  EXPECT_EQ(out, "2024-05-06 07:08:09");
}

TEST(FloatingText, ShortestDecimalPlainOrWithExponent) {
  struct Case {
    double value;
    bool asFloat;
    std::string_view want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {250.5, false, "250.5"},
      {-5, false, "-5"},
      {0, false, "0"},
      {-0.0, false, "-0"},
      {0.1, false, "0.1"},
      {0.0001, false, "0.0001"},
      {0.00012345, false, "0.00012345"},
      {0.00001, false, "1e-05"},
      {1.5e-7, false, "1.5e-07"},
      {123456, false, "123456"},
      {999999, false, "999999"},
      {1e6, false, "1e+06"},
      {1234567, false, "1.234567e+06"},
      {123.456, false, "123.456"},
      {1e100, false, "1e+100"},
      {5e-324, false, "5e-324"},
      {std::nan(""), false, "NaN"},
      {inf, false, "+Inf"},
      {-inf, false, "-Inf"},
      // At float width the shortest digits are those of the float.
      {0.1f, true, "0.1"},
      {0.1f, false, "0.10000000149011612"},
      {1.1f, true, "1.1"},
      {16777216.0f, true, "1.6777216e+07"},
      {3.4028235e38f, true, "3.4028235e+38"},
      {-inf, true, "-Inf"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    if (c.asFloat) {
      appendFloatText(out, static_cast<float>(c.value));
    } else {
      appendDoubleText(out, c.value);
    }
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.want;
  }
}

std::string rfc3339(const TimeValue& value) {
  std::string out;
  appendRfc3339(out, value);
  return out;
}

Location zone(std::string_view name) {
  if (name == "UTC") return Location::utc();
  support::Result<Location> location = Location::named(name);
  EXPECT_TRUE(location.has_value()) << name;
  return location.has_value() ? *location : Location::utc();
}

TEST(TimeValue, WallTimeInAZoneGivesItsRfc3339Text) {
  struct Case {
    std::string_view zone;
    int year, month, day, hour, minute, second;
    uint32_t micros;
    std::string_view want;
  };
  const Case cases[] = {
      {"UTC", 2024, 5, 6, 7, 8, 9, 0, "2024-05-06T07:08:09Z"},
      {"UTC", 2024, 5, 6, 7, 8, 9, 120000, "2024-05-06T07:08:09.12Z"},
      {"UTC", 2024, 5, 6, 7, 8, 9, 1, "2024-05-06T07:08:09.000001Z"},
      {"UTC", 9999, 12, 31, 23, 59, 59, 999999, "9999-12-31T23:59:59.999999Z"},
      {"UTC", 0, 1, 1, 0, 0, 0, 0, "0000-01-01T00:00:00Z"},
      {"Europe/Berlin", 2024, 7, 1, 12, 0, 0, 0, "2024-07-01T12:00:00+02:00"},
      {"Europe/Berlin", 2024, 1, 15, 8, 30, 0, 500000, "2024-01-15T08:30:00.5+01:00"},
      // A wall time in the spring gap keeps the winter offset and lands after it.
      {"Europe/Berlin", 2024, 3, 31, 2, 30, 0, 0, "2024-03-31T03:30:00+02:00"},
      // An autumn wall time that happens twice means the earlier instant.
      {"Europe/Berlin", 2024, 10, 27, 2, 30, 0, 0, "2024-10-27T02:30:00+02:00"},
      {"Europe/Berlin", 2024, 10, 27, 3, 0, 0, 0, "2024-10-27T03:00:00+01:00"},
      {"America/St_Johns", 2024, 1, 15, 8, 0, 0, 0, "2024-01-15T08:00:00-03:30"},
      // Fields outside their ranges roll over into the neighbouring real date.
      {"UTC", 2024, 0, 15, 0, 0, 0, 0, "2023-12-15T00:00:00Z"},
      {"UTC", 2024, 13, 1, 0, 0, 0, 0, "2025-01-01T00:00:00Z"},
      {"UTC", 2024, 3, 0, 0, 0, 0, 0, "2024-02-29T00:00:00Z"},
      {"UTC", 2023, 3, 0, 0, 0, 0, 0, "2023-02-28T00:00:00Z"},
      {"UTC", 2024, 4, 31, 0, 0, 0, 0, "2024-05-01T00:00:00Z"},
      {"UTC", 2024, 2, 30, 0, 0, 0, 0, "2024-03-01T00:00:00Z"},
      {"UTC", 2024, 0, 0, 0, 0, 0, 0, "2023-11-30T00:00:00Z"},
      {"UTC", 2024, 12, 31, 24, 0, 0, 0, "2025-01-01T00:00:00Z"},
      {"Europe/Berlin", 2024, 3, 0, 12, 0, 0, 0, "2024-02-29T12:00:00+01:00"},
  };
  for (const Case& c : cases) {
    const TimeValue value =
        makeTimeValue(zone(c.zone), c.year, c.month, c.day, c.hour, c.minute, c.second, c.micros);
    EXPECT_EQ(rfc3339(value), c.want) << c.zone;
  }
}

TEST(TimeValue, DateTimeColumnsReadInUtcAndWrittenNormalised) {
  struct Case {
    TimeValue value;
    std::string_view read;
    std::string_view written;
  };
  const Location utc = Location::utc();
  const Case cases[] = {
      {makeTimeValue(utc, 2024, 5, 6, 7, 8, 9, 0), "2024-05-06T07:08:09Z", "2024-05-06 07:08:09"},
      {makeTimeValue(utc, 2024, 5, 6, 7, 8, 9, 120000), "2024-05-06T07:08:09.12Z",
       "2024-05-06 07:08:09"},
      {makeTimeValue(utc, 2024, 5, 6, 7, 8, 9, 999999), "2024-05-06T07:08:09.999999Z",
       "2024-05-06 07:08:09"},
      {makeTimeValue(utc, 2024, 5, 6, 0, 0, 0, 0), "2024-05-06T00:00:00Z", "2024-05-06 00:00:00"},
      {zeroTime(), "0001-01-01T00:00:00Z", "0001-01-01 00:00:00"},
  };
  for (const Case& c : cases) {
    const std::string read = rfc3339(c.value);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(formatTimestamp(read), c.written);
  }
  EXPECT_EQ(zeroTime().OffsetSeconds, 0);
}

// The copy writes time values straight into their normalised form; it must be
// byte for byte what normalising their RFC 3339 text gives, and refuse exactly
// where that text would pass through unchanged.
TEST(TimeValue, DirectFormMatchesNormalisingTheText) {
  const Location berlin = zone("Europe/Berlin");
  const Location stJohns = zone("America/St_Johns");
  const Location amsterdam = zone("Europe/Amsterdam");  // LMT offset with seconds before 1892
  std::vector<TimeValue> values = {
      zeroTime(),
      makeTimeValue(Location::utc(), 0, 1, 1, 0, 0, 0, 0),
      makeTimeValue(Location::utc(), 0, 1, 0, 23, 59, 59, 0),  // year -1
      makeTimeValue(Location::utc(), 9999, 12, 31, 23, 59, 59, 999999),
      makeTimeValue(Location::utc(), 10000, 1, 1, 0, 0, 0, 0),
      makeTimeValue(berlin, 9999, 12, 31, 23, 30, 0, 0),
      makeTimeValue(berlin, 2024, 3, 31, 2, 30, 0, 0),
      makeTimeValue(berlin, 2024, 10, 27, 2, 30, 0, 1),
      makeTimeValue(stJohns, 2024, 1, 15, 8, 0, 0, 0),
      makeTimeValue(amsterdam, 1850, 6, 1, 12, 0, 0, 0),
      TimeValue{0, 2500000, 0},  // microseconds beyond a second carry into the seconds
      TimeValue{-1, 999999, -59},
  };
  // A deterministic spread over every year the text form can hold, and a bit beyond.
  uint64_t state = 42;
  auto next = [&] { return state = state * 6364136223846793005ULL + 1442695040888963407ULL; };
  for (int i = 0; i < 20000; ++i) {
    const int64_t seconds = static_cast<int64_t>(next() % 330'000'000'000ULL) - 62'300'000'000LL;
    const int32_t offset = static_cast<int32_t>(next() % (2 * uint64_t{50400})) - 50400;
    values.push_back(TimeValue{seconds, static_cast<uint32_t>(next() % 1000000), offset});
  }
  for (const TimeValue& value : values) {
    const std::string text = rfc3339(value);
    std::string direct = "untouched";
    if (formatTimeValueInto(value, direct)) {
      EXPECT_EQ(direct, formatTimestamp(text)) << text;
    } else {
      EXPECT_EQ(direct, "untouched");
      EXPECT_EQ(formatTimestamp(text), text) << "refused a text that is rewritten: " << text;
    }
  }
}

// Date-times as the server sends them, fields in and out of range, in UTC (the
// direct path) and in a zone: the same text as going through the time value.
// What the server sent is written as its digits; where the time value keeps them, that is what
// normalising its text gives.
TEST(TimeValue, WallTimesFormatAsTheirTimeValuesOrKeepTheirDigits) {
  const Location zones[] = {Location::utc(), zone("Europe/Berlin")};
  std::vector<WallTime> walls = {
      {},                                  // all zero
      {0, 0, 0, 0, 0, 0, 1},               // zero but for the fraction
      {0, 1, 1, 0, 0, 0, 0},               // year 0
      {9999, 12, 31, 23, 59, 59, 999999},  // the last
      {2024, 2, 29, 12, 0, 0, 0},          // leap day
      {2023, 2, 29, 12, 0, 0, 0},          // not a leap year: rolls over
      {1900, 2, 29, 0, 0, 0, 0},           // a century without a leap day
      {2000, 2, 29, 0, 0, 0, 0},           // and one with
      {2024, 3, 31, 2, 30, 0, 0},          // Berlin's spring gap
      {2024, 1, 0, 0, 0, 0, 0},
      {2024, 13, 1, 0, 0, 0, 0},
      {2024, 5, 6, 24, 0, 0, 0},
      {2024, 5, 6, 0, 60, 0, 0},
      {2024, 5, 6, 0, 0, 60, 0},
      {2024, 5, 6, 0, 0, 0, 1000000},
      {10000, 1, 1, 0, 0, 0, 0},
  };
  uint64_t state = 7;
  auto next = [&](int limit) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<int>((state >> 33) % static_cast<uint64_t>(limit));
  };
  for (int i = 0; i < 20000; ++i) {
    walls.push_back({next(10001), next(14), next(33), next(25), next(61), next(61),
                     static_cast<uint32_t>(next(1000001))});
  }
  for (const Location& location : zones) {
    for (const WallTime& w : walls) {
      const std::string text = rfc3339(makeTimeValue(location, w));
      std::string direct = "untouched";
      if (formatWallTimeInto(location, w, direct)) {
        const bool fits = w.Month <= 12 && w.Day <= 31 && w.Hour <= 23 && w.Minute <= 59 &&
                          w.Second <= 59 && w.Micros < 1000000;
        if (keepsWallTime(location, w) || !fits) {
          EXPECT_EQ(direct, formatTimestamp(text)) << location.name() << " " << text;
        } else {
          // Rolled over by the time value, the text would differ: the server's digits stay.
          char digits[32];
          std::snprintf(digits, sizeof digits, "%04d-%02d-%02d %02d:%02d:%02d", w.Year, w.Month,
                        w.Day, w.Hour, w.Minute, w.Second);
          EXPECT_EQ(direct, digits) << location.name() << " " << text;
          EXPECT_NE(formatTimestamp(text), digits) << location.name() << " " << text;
        }
      } else {
        EXPECT_EQ(direct, "untouched");
        EXPECT_EQ(formatTimestamp(text), text);
      }
    }
  }
}

// The cached ranges must answer exactly as a fresh look-up, on both sides of
// each change and in either walking direction.
TEST(Location, CachedLookupsMatchFreshOnesAcrossOffsetChanges) {
  const int64_t springChange = 1711846800;  // 2024-03-31T01:00:00Z
  const int64_t autumnChange = 1729990800;  // 2024-10-27T01:00:00Z
  for (int64_t change : {springChange, autumnChange}) {
    for (int64_t step : {900, -900}) {
      const Location warm = zone("Europe/Berlin");
      const int64_t from = step > 0 ? change - 86400 : change + 86400;
      for (int64_t t = from; t != from + int64_t{2} * 86400 * (step > 0 ? 1 : -1); t += step) {
        EXPECT_EQ(warm.offsetAt(t), zone("Europe/Berlin").offsetAt(t)) << t;
        EXPECT_EQ(warm.toUtc(t), zone("Europe/Berlin").toUtc(t)) << t;
      }
    }
  }
}

TEST(Location, NamedRefusesUnknownZones) {
  for (std::string_view name : {"Mars/Base", "europe/berlin", "", "Europe/Berlin/"}) {
    support::Result<Location> location = Location::named(name);
    ASSERT_FALSE(location.has_value()) << name;
    EXPECT_EQ(location.error().message(), "unknown time zone " + std::string(name));
  }
  EXPECT_TRUE(Location::named("UTC")->isUtc());
  EXPECT_EQ(Location::named("Asia/Tokyo")->name(), "Asia/Tokyo");
}

TEST(Location, NamedFindsEveryZoneFileOfTheDatabase) {
  struct Case {
    std::string_view Name;
    int32_t SummerOffset;  // at 2024-07-01T00:00:00Z
  };
  for (const Case& c : {Case{"Factory", 0}, Case{"posix/Europe/Berlin", 7200},
                        Case{"posix/Asia/Kathmandu", 20700}, Case{"Europe/Berlin", 7200}}) {
    support::Result<Location> location = Location::named(c.Name);
    ASSERT_TRUE(location.has_value()) << c.Name << ": " << location.error().message();
    EXPECT_EQ(location->offsetAt(1719792000), c.SummerOffset) << c.Name;
    EXPECT_EQ(location->name(), c.Name);
  }
  // Files of the database that are not zone files, and directories, are no zones.
  for (std::string_view name : {"zone.tab", "tzdata.zi", "posix", "Europe", "posix/Nowhere"}) {
    EXPECT_FALSE(Location::named(name).has_value()) << name;
  }
}

// TZ as the C library reads it for the log's local time: the values must agree with the log.
TEST(Location, LocalFollowsTzAsTheLogDoes) {
  struct Case {
    const char* tz;
    int32_t summerOffset;  // at 2024-07-01T00:00:00Z
    int32_t winterOffset;  // at 2024-01-01T00:00:00Z
  };
  const Case cases[] = {
      {"Europe/Berlin", 7200, 3600},
      {":Asia/Tokyo", 32400, 32400},
      {":Asia/Kathmandu", 20700, 20700},
      {"/usr/share/zoneinfo/America/New_York", -14400, -18000},
      {"/usr/share/zoneinfo/posix/Europe/Berlin", 7200, 3600},
      {"", 0, 0},
      // POSIX rules: the offset is west of Greenwich, the rule gives daylight time.
      {"ABC-5:45", 20700, 20700},
      {"<+0545>-5:45", 20700, 20700},
      {"XYZ+3:30DEF+2:30,M3.2.0,M11.1.0", -9000, -12600},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", 36000, 39600},
      {"UTC0", 0, 0},
      // What the C library cannot read is UTC, not the system zone.
      {"garbage", 0, 0},
  };
  testsupport::ScopedTz tz("UTC0");
  for (const Case& c : cases) {
    tz.set(c.tz);
    support::Result<Location> local = Location::local();
    ASSERT_TRUE(local.has_value()) << c.tz;
    EXPECT_EQ(local->name(), "Local");
    EXPECT_EQ(local->offsetAt(1719792000), c.summerOffset) << c.tz;
    EXPECT_EQ(local->offsetAt(1704067200), c.winterOffset) << c.tz;
    // Through the year, and the wall time of each instant back to it, as localtime_r has them.
    for (int64_t t = 1704067200 - 43200; t < 1735689600; t += 3 * 3600 + 17 * 60) {
      const time_t when = static_cast<time_t>(t);
      std::tm tm{};
      ASSERT_NE(localtime_r(&when, &tm), nullptr);
      ASSERT_EQ(local->offsetAt(t), tm.tm_gmtoff) << c.tz << " at " << t;
      const TimeValue v = makeTimeValue(*local, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                        tm.tm_hour, tm.tm_min, tm.tm_sec, 0);
      // Of two instants with the same wall time (an autumn overlap), the earlier one.
      ASSERT_LE(v.UtcSeconds, t) << c.tz;
      ASSERT_GE(v.UtcSeconds, t - 3600) << c.tz;
      if (v.UtcSeconds == t) {
        ASSERT_EQ(v.OffsetSeconds, tm.tm_gmtoff) << c.tz << " at " << t;
      }
    }
  }
  tz.set("ABC-5:45");
  std::string text;
  appendRfc3339(text, makeTimeValue(*Location::local(), 2024, 7, 1, 12, 0, 0, 0));
  EXPECT_EQ(text, "2024-07-01T12:00:00+05:45");
}

}  // namespace
}  // namespace values
