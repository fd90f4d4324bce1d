#include "internal/session_settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace migration {
namespace {

TEST(CarriesCharacters, ASessionSetHoldsTheColumnsCharactersOrNot) {
  EXPECT_TRUE(carriesCharacters(std::nullopt, "utf8mb4"));
  EXPECT_TRUE(carriesCharacters("binary", "utf8mb4"));
  EXPECT_TRUE(carriesCharacters("utf8mb4", "utf8mb4"));
  EXPECT_TRUE(carriesCharacters("utf8mb4", "latin1"));
  EXPECT_TRUE(carriesCharacters("latin1", "latin1"));
  EXPECT_TRUE(carriesCharacters("utf8", "utf8mb3"));
  EXPECT_TRUE(carriesCharacters("utf8mb3", "latin1"));
  EXPECT_FALSE(carriesCharacters("utf8mb3", "utf8mb4"));
  EXPECT_FALSE(carriesCharacters("utf8", "utf8mb4"));
  EXPECT_FALSE(carriesCharacters("latin1", "utf8mb4"));
  EXPECT_FALSE(carriesCharacters("latin1", "utf8mb3"));
  EXPECT_FALSE(carriesCharacters("ascii", "latin1"));
  // By repertoire: every set but the Unicode ones lies in the Basic Multilingual Plane, and
  // ASCII in every set but swe7.
  EXPECT_TRUE(carriesCharacters("utf8", "cp1251"));
  EXPECT_TRUE(carriesCharacters("utf8mb3", "sjis"));
  EXPECT_TRUE(carriesCharacters("ucs2", "big5"));
  EXPECT_FALSE(carriesCharacters("utf8mb3", "utf16"));
  EXPECT_FALSE(carriesCharacters("latin1", "cp1251"));
  EXPECT_TRUE(carriesCharacters("cp1251", "ascii"));
  EXPECT_FALSE(carriesCharacters("swe7", "ascii"));
}

// Written-out identities, so that two calls that both return nothing cannot pass as equal.
TEST(ZoneIdentity, OnlyOneFixedOffsetIsProvablyTheSame) {
  struct Case {
    const char* TimeZone;
    const char* SystemZone;
    const char* Offset;  // TIMEDIFF(NOW(), UTC_TIMESTAMP()) of the server
    std::optional<std::string> Identity;
  };
  const char* zero = "00:00:00";
  const Case cases[] = {
      {"+00:00", "CET", "01:00:00", "+0"},
      {"-00:00", "UTC", zero, "+0"},
      {"SYSTEM", "UTC", zero, "+0"},
      {"UTC", "CET", zero, "+0"},
      {"utc", "CET", zero, "+0"},
      {"+5:00", "UTC", zero, "+300"},
      {"+05:00", "CET", "01:00:00", "+300"},
      {"-05:00", "UTC", zero, "-300"},
      {"+05:30", "UTC", zero, "+330"},
      {"-09:45", "UTC", zero, "-585"},
      {"+01:00", "UTC", zero, "+60"},
      // A named zone can repeat an hour when its clocks go back: two instants, one text.
      {"Europe/Berlin", "UTC", "01:00:00", std::nullopt},
      // The system zone's abbreviation names no zone for sure ("CST" is several), and a server
      // started with TZ=UTC-5 calls itself UTC while it runs at +05:00.
      {"SYSTEM", "CET", "01:00:00", std::nullopt},
      {"SYSTEM", "GMT", zero, std::nullopt},
      {"SYSTEM", "UTC", "05:00:00", std::nullopt},
      {"UTC", "UTC", "05:00:00", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zoneIdentity(c.TimeZone, c.SystemZone, c.Offset), c.Identity)
        << c.TimeZone << " on " << c.SystemZone << " at " << c.Offset;
  }
}

}  // namespace
}  // namespace migration
