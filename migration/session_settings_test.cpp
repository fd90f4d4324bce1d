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

TEST(ZoneIdentity, OnlyOneFixedOffsetIsProvablyTheSame) {
  const char* zero = "00:00:00";
  EXPECT_EQ(zoneIdentity("+00:00", "CET", "01:00:00"), zoneIdentity("SYSTEM", "UTC", zero));
  EXPECT_EQ(zoneIdentity("+5:00", "UTC", zero), zoneIdentity("+05:00", "CET", "01:00:00"));
  EXPECT_EQ(zoneIdentity("UTC", "CET", zero), zoneIdentity("-00:00", "UTC", zero));
  EXPECT_NE(zoneIdentity("+05:00", "UTC", zero), zoneIdentity("-05:00", "UTC", zero));
  EXPECT_NE(zoneIdentity("+05:30", "UTC", zero), zoneIdentity("+05:00", "UTC", zero));
  // A named zone can repeat an hour when its clocks go back: two instants, one text.
  EXPECT_EQ(zoneIdentity("Europe/Berlin", "UTC", "01:00:00"), std::nullopt);
  // The system zone's abbreviation names no zone for sure ("CST" is several), and a server
  // started with TZ=UTC-5 calls itself UTC while it runs at +05:00.
  EXPECT_EQ(zoneIdentity("SYSTEM", "CET", "01:00:00"), std::nullopt);
  EXPECT_EQ(zoneIdentity("SYSTEM", "GMT", zero), std::nullopt);
  EXPECT_EQ(zoneIdentity("SYSTEM", "UTC", "05:00:00"), std::nullopt);
  EXPECT_EQ(zoneIdentity("UTC", "UTC", "05:00:00"), std::nullopt);
}

}  // namespace
}  // namespace migration
