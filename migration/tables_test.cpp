#include "migration/tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace migration {
namespace {

// Splits a comma-separated list, dropping the blanks, tabs and line feeds
// that lay it out.
std::vector<std::string> splitList(std::string_view list) {
  // "a,\n\t\tb" gives {"a", "b"}. Blanks are dropped inside an item too, so "a b" would come out
  // as "ab" and match no column.
  std::vector<std::string> items;
  std::string item;
  for (char c : list) {
    if (c == ',') {
      items.push_back(item);
      item.clear();
    } else if (c != ' ' && c != '\t' && c != '\n') {
      item.push_back(c);
    }
  }
  // The last item has no comma after it. An empty list thus gives one empty item, and a trailing
  // comma adds one, which makes the comparison fail.
  items.push_back(item);
  return items;
}

// Returns the text between `head` at the start of `sql` and the first `tail`
// after it, and leaves in `sql` what follows `tail`; fails when either is missing.
::testing::AssertionResult take(std::string_view& sql, std::string_view head, std::string_view tail,
                                std::string_view& between) {
  // `between` will be a view into the statement, not a copy. If only the tail is missing, `sql`
  // has already lost its head.
  if (!sql.starts_with(head))
    return ::testing::AssertionFailure() << "does not start with " << head;
  sql.remove_prefix(head.size());
  size_t end = sql.find(tail);
  if (end == std::string_view::npos) return ::testing::AssertionFailure() << "has no " << tail;
  between = sql.substr(0, end);
  sql.remove_prefix(end + tail.size());
  return ::testing::AssertionSuccess();
}

// How a column is named in the statements: `show` is a keyword and goes in back-quotes.
std::vector<std::string> namesInStatements(std::span<const Column> columns) {
  std::vector<std::string> names;
  for (const Column& c : columns) {
    names.push_back(c.Name == "show" ? "`show`" : std::string(c.Name));
  }
  return names;
}

TEST(Tables, ReadStatementSelectsTheDescribedColumnsInOrderForOneProject) {
  for (const Table* table : kMessageTables) {
    SCOPED_TRACE(table->Name);
    std::string_view sql = table->SelectSql;
    std::string_view list;
    // A failed ASSERT ends the whole test, since the checks below need the list and the shortened
    // `sql`.
    ASSERT_TRUE(take(sql, "SELECT ", "\n\t\tFROM ", list));
    EXPECT_EQ(splitList(list), namesInStatements(table->Columns));
    // The text after the name is checked as well, so a longer table name with the same beginning
    // does not pass.
    EXPECT_TRUE(sql.starts_with(std::string(table->Name) + "\n") ||
                sql.starts_with(std::string(table->Name) + " WHERE project_id = ?"))
        << sql;
    EXPECT_EQ(std::ranges::count(table->SelectSql, '?'), 1);
    // The second ending belongs to the contents, whose condition sits inside a subquery.
    EXPECT_TRUE(table->SelectSql.ends_with("project_id = ?") ||
                table->SelectSql.ends_with("project_id = ?\n\t\t)"));
  }
}

// The progress shown while rows stream counts against this: it must choose exactly those rows.
TEST(Tables, CountStatementCountsWhatTheReadStatementSelects) {
  for (const Table* table : kMessageTables) {
    SCOPED_TRACE(table->Name);
    const std::string_view select = table->SelectSql;
    EXPECT_EQ(table->CountSql,
              "SELECT COUNT(*)" + std::string(select.substr(select.find("\n\t\tFROM "))));
  }
}

TEST(Tables, InsertNamesTheColumnsLessIdInOrderWithOnePlaceholderEach) {
  for (const Table* table : kMessageTables) {
    SCOPED_TRACE(table->Name);
    std::string_view sql = table->InsertSql;
    std::string_view list;
    ASSERT_TRUE(
        take(sql, "INSERT INTO " + std::string(table->Name) + "\n\t\t(", ")\n\t\tVALUES (", list));
    std::vector<std::string> expected = namesInStatements(table->Columns.subspan(1));
    EXPECT_EQ(splitList(list), expected);
    ASSERT_TRUE(sql.ends_with(")"));
    // What is left is "?, ?, ...)"; without the bracket it splits into one "?" per inserted
    // column, 10 for the contents and 18 for the others.
    sql.remove_suffix(1);
    EXPECT_EQ(splitList(sql), std::vector<std::string>(expected.size(), "?"));
  }
}

TEST(Tables, RolesSitOnColumnsOfTheirKind) {
  for (const Table* table : kMessageTables) {
    SCOPED_TRACE(table->Name);
    ASSERT_FALSE(table->Columns.empty());
    const Column& id = table->Columns.front();
    EXPECT_EQ(id.Name, "id");
    EXPECT_EQ(id.Kind, ValueKind::UInt64);
    // Only the parents' new ids are recorded; every other table points at them.
    const bool parent = table == kMessageTables.front();
    EXPECT_EQ(id.Role, parent ? ColumnRole::MappedID : ColumnRole::ID);
    size_t pointers = 0;
    for (const Column& c : table->Columns.subspan(1)) {
      SCOPED_TRACE(c.Name);
      EXPECT_NE(c.Role, ColumnRole::ID);
      EXPECT_NE(c.Role, ColumnRole::MappedID);
      if (c.Role == ColumnRole::MainMessageID) ++pointers;
      if (c.Role == ColumnRole::MainMessageID || c.Role == ColumnRole::Uid) {
        EXPECT_EQ(c.Kind, ValueKind::UInt64);
      }
      if (c.Role == ColumnRole::Normalised) {
        EXPECT_EQ(c.Kind, ValueKind::Text);
      }
      EXPECT_EQ(c.Role == ColumnRole::Uid, c.Name == "uid");
      EXPECT_EQ(c.Role == ColumnRole::MainMessageID, c.Name == "main_message_id");
      EXPECT_EQ(c.Role == ColumnRole::Normalised,
                c.Name == "message_timestamp" || c.Name == "received_at" || c.Name == "created_at");
    }
    EXPECT_EQ(pointers, parent ? 0u : 1u);
  }
}

}  // namespace
}  // namespace migration
