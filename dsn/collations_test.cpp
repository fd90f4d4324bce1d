#include "dsn/collations.h"

#include <gtest/gtest.h>

namespace dsn {
namespace {

TEST(FindCollation, KnowsNumbersAndCharacterSets) {
  struct Case {
    std::string_view Name;
    unsigned ID;
    std::string_view Charset;
    bool IsDefault;
  };
  const Case cases[] = {
      {"armscii8_bin", 64, "armscii8", false},           // first in the table
      {"utf8mb4_vietnamese_ci", 247, "utf8mb4", false},  // last
      {"utf8mb4_0900_ai_ci", 255, "utf8mb4", false},
      {"utf8mb4_bin", 46, "utf8mb4", false},
      {"utf8mb4_general_ci", 45, "utf8mb4", true},
      {"utf8mb4_unicode_ci", 224, "utf8mb4", false},
      {"latin1_bin", 47, "latin1", false},
      {"cp1251_bin", 50, "cp1251", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const Collation* found = findCollation(c.Name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Name, c.Name);
    EXPECT_EQ(found->ID, c.ID);
    EXPECT_EQ(found->Charset, c.Charset);
    EXPECT_EQ(found->IsDefault, c.IsDefault);
  }
}

TEST(FindCollation, UnknownNames) {
  // The match is exact: a character set name, upper case or a trailing blank all miss. "a" sorts
  // before the first entry and "zzz_bin" after the last.
  for (std::string_view name : {"", "utf8mb4", "UTF8MB4_BIN", "utf8mb4_bin ", "zzz_bin", "a"}) {
    EXPECT_EQ(findCollation(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace dsn
