#include "internal/target_findings.h"

#include <gtest/gtest.h>

namespace migration {
namespace {

TEST(ReachingKeys, OnlyTheContentsKeyToTheirParentsGoesUncounted) {
  auto keysOf = [](std::vector<ForeignKeyFacts> pairs) {
    SideFacts dst;
    dst.ForeignKeys = std::move(pairs);
    return reachingKeys(dst);
  };
  const ForeignKeyFacts contents{
      "fk_c", "m_stream_contents", "m_stream_messages", "CASCADE", "main_message_id", "id", "",
      true};
  EXPECT_TRUE(keysOf({contents}).empty());
  EXPECT_TRUE(keysOf({}).empty());
  // A second column makes the key reach rows by something else than their parent.
  ForeignKeyFacts second = contents;
  second.Column = "agent_gen_message_id";
  second.ReferencedColumn = "uid";
  auto keys = keysOf({contents, second});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Columns, (std::vector<std::string>{"main_message_id", "agent_gen_message_id"}));
  EXPECT_EQ(keys[0].ReferencedColumns, (std::vector<std::string>{"id", "uid"}));
  // The same name in another database is another key; one whose rows cannot be read is
  // warned of, not counted.
  ForeignKeyFacts elsewhere = contents;
  elsewhere.Schema = "other";
  ForeignKeyFacts unread = elsewhere;
  unread.Table = "bookmarks";
  unread.Readable = false;
  keys = keysOf({contents, elsewhere, unread});
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].Schema, "other");
  EXPECT_EQ(keys[0].Table, "m_stream_contents");
}

}  // namespace
}  // namespace migration
