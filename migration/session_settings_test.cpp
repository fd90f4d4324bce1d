#include "migration/session_settings.h"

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
}

TEST(ZoneIdentity, EqualOnlyWhereTheZoneIsProvablyTheSame) {
  struct Case {
    const char* TimeZone;
    const char* SystemZone;
    std::optional<std::string> Identity;
  };
  const Case cases[] = {
      {"+00:00", "CET", "+0"},
      {"-00:00", "UTC", "+0"},
      {"SYSTEM", "UTC", "+0"},
      {"UTC", "CET", "+0"},
      {"utc", "CET", "+0"},
      {"+5:00", "UTC", "+300"},
      {"+05:00", "CET", "+300"},
      {"-05:00", "UTC", "-300"},
      {"+05:30", "UTC", "+330"},
      {"-09:45", "UTC", "-585"},
      {"+01:00", "UTC", "+60"},
      {"Europe/Berlin", "UTC", "zone Europe/Berlin"},
      {"Europe/Berlin", "EST", "zone Europe/Berlin"},
      // The system zone's abbreviation names no zone for sure ("CST" is several), so SYSTEM
      // proves nothing unless it is UTC.
      {"SYSTEM", "CET", std::nullopt},
      {"SYSTEM", "GMT", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zoneIdentity(c.TimeZone, c.SystemZone), c.Identity)
        << c.TimeZone << " on " << c.SystemZone;
  }
}

}  // namespace
}  // namespace migration
