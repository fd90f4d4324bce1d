#include "migration/session_settings.h"

#include <gtest/gtest.h>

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

TEST(ZoneIdentity, EqualOnlyWhereTheZoneIsProvablyTheSame) {
  EXPECT_EQ(zoneIdentity("+00:00", "CET"), zoneIdentity("SYSTEM", "UTC"));
  EXPECT_EQ(zoneIdentity("+5:00", "UTC"), zoneIdentity("+05:00", "CET"));
  EXPECT_EQ(zoneIdentity("UTC", "CET"), zoneIdentity("-00:00", "UTC"));
  EXPECT_EQ(zoneIdentity("Europe/Berlin", "UTC"), zoneIdentity("Europe/Berlin", "EST"));
  EXPECT_NE(zoneIdentity("+05:00", "UTC"), zoneIdentity("-05:00", "UTC"));
  EXPECT_NE(zoneIdentity("+05:30", "UTC"), zoneIdentity("+05:00", "UTC"));
  EXPECT_NE(zoneIdentity("Europe/Berlin", "UTC"), zoneIdentity("+01:00", "UTC"));
  // The system zone's abbreviation names no zone for sure ("CST" is several), so SYSTEM
  // proves nothing unless it is UTC.
  EXPECT_EQ(zoneIdentity("SYSTEM", "CET"), std::nullopt);
  EXPECT_EQ(zoneIdentity("SYSTEM", "GMT"), std::nullopt);
}

}  // namespace
}  // namespace migration
