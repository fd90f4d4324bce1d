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

// Only a zone written as an offset is one without asking the server; any name (UTC, SYSTEM,
// Europe/Berlin) is judged by the offsets it keeps over the project's values.
TEST(FixedOffsetMinutes, OnlyAWrittenOffsetIsOneWithoutSampling) {
  struct Case {
    const char* TimeZone;
    std::optional<int> Minutes;
  };
  const Case cases[] = {
      {"+00:00", 0},
      {"-00:00", 0},
      {"+5:00", 300},
      {"+05:00", 300},
      {"-05:00", -300},
      {"+05:30", 330},
      {"-09:45", -585},
      {"+13:00", 780},
      {"UTC", std::nullopt},
      {"utc", std::nullopt},
      {"SYSTEM", std::nullopt},
      {"Europe/Berlin", std::nullopt},
      {"+0500", std::nullopt},
      {"+05:", std::nullopt},
      {"05:00", std::nullopt},
      {"+05:00:00", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixedOffsetMinutes(c.TimeZone), c.Minutes) << c.TimeZone;
  }
}

}  // namespace
}  // namespace migration
