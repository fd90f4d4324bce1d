// The shipped schema against the tool's table descriptions: the same columns, and a column
// may hold NULL exactly where the tool copies a NULL, so a project kept in that schema
// always copies.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "migration/tables.h"
#include "tests/support/fixtures.h"

namespace testsupport {
namespace {

class Schema : public ServerTest {};

TEST_F(Schema, NotNullExactlyWhereTheToolNeedsAValue) {
  for (const migration::Table* table : migration::kMessageTables) {
    SCOPED_TRACE(std::string(table->Name));
    std::map<std::string, std::string> nullable;
    for (const Row& r : source().rows("SELECT column_name, is_nullable FROM "
                                      "information_schema.columns WHERE table_schema = "
                                      "DATABASE() AND table_name = '" +
                                      std::string(table->Name) + "'")) {
      nullable[*r[0]] = *r[1];
    }
    EXPECT_EQ(nullable.size(), table->Columns.size());
    for (const migration::Column& column : table->Columns) {
      using K = migration::ValueKind;
      const bool needsValue =
          column.Kind == K::UInt64 || column.Kind == K::Int64 || column.Kind == K::Text;
      auto found = nullable.find(std::string(column.Name));
      ASSERT_NE(found, nullable.end()) << column.Name;
      EXPECT_EQ(found->second, needsValue ? "NO" : "YES") << column.Name;
    }
  }
}

}  // namespace
}  // namespace testsupport
