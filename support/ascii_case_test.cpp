#include "support/ascii_case.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

// Only the 26 ASCII capitals fold: the bytes beside them and every byte of a multi-byte
// character stay, or a name would match one the server tells apart.
TEST(AsciiCase, FoldsOnlyAsciiCapitals) {
  using namespace std::string_view_literals;
  EXPECT_EQ(asciiLowered("UTF8MB4_General_CI"), "utf8mb4_general_ci");
  EXPECT_EQ(asciiLowered("@AZ[`az{"), "@az[`az{");
  EXPECT_EQ(asciiLowered("\xC3\x84\xC3\xA4"sv), "\xC3\x84\xC3\xA4"sv);
  EXPECT_EQ(asciiLowered("A\0B"sv), "a\0b"sv);

  EXPECT_TRUE(equalsIgnoringAsciiCase("Migrate_Src", "migrate_SRC"));
  EXPECT_TRUE(equalsIgnoringAsciiCase("", ""));
  EXPECT_FALSE(equalsIgnoringAsciiCase("db", "db_"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("a@", "A`"));
  EXPECT_FALSE(equalsIgnoringAsciiCase("\xC3\x84", "\xC3\xA4"));
}

}  // namespace
}  // namespace support
