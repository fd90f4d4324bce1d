#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/fixtures.h"

namespace testsupport {
namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// A fingerprint of every copied column of the project's rows, each child
// keyed by its parent's content rather than by ids that differ between sides.
std::string fingerprint(Db& db) {
  auto sum = [&](const std::string& sql) { return db.value(sql).value_or("NULL"); };
  return sum("SELECT CONCAT(COUNT(*), ':', SUM(CRC32(CONCAT_WS('|', uid, type, content, "
             "formatted_content, IFNULL(metadata, '~'), turn_id, `show`, "
             "DATE_FORMAT(message_timestamp, '%Y-%m-%d %H:%i:%s'))))) "
             "FROM m_stream_messages WHERE project_id = 42") +
         " " +
         sum("SELECT CONCAT(COUNT(*), ':', SUM(CRC32(CONCAT_WS('|', p.content, c.content, "
             "c.formatted_content, c.`show`)))) FROM m_stream_contents c JOIN m_stream_messages p "
             "ON p.id = c.main_message_id WHERE p.project_id = 42") +
         " " +
         sum("SELECT CONCAT(COUNT(*), ':', SUM(CRC32(CONCAT_WS('|', p.content, c.content, "
             "c.ownership, c.uid)))) FROM m_context_messages c JOIN m_stream_messages p "
             "ON p.id = c.main_message_id WHERE c.project_id = 42") +
         " " +
         sum("SELECT CONCAT(COUNT(*), ':', SUM(CRC32(CONCAT_WS('|', p.content, c.content, "
             "IFNULL(c.source, '~'), c.uid)))) FROM m_task_messages c JOIN m_stream_messages p "
             "ON p.id = c.main_message_id WHERE c.project_id = 42");
}

class Scale : public ServerTest {};

// 1,000,000 parents with `scripts/test --long`; 50,000 otherwise (5,000 when
// sanitized, which only slows the same code down).
TEST_F(Scale, ManyParentsMigrateWithExactCountsAndData) {
  const int parents = envSet("MIGRATE_TEST_LONG")        ? 1000000
                      : envSet("MIGRATE_TEST_SANITIZED") ? 5000
                                                         : 50000;
  const std::string n = std::to_string(parents);
  source().exec(
      "INSERT INTO m_stream_messages (id, uid, project_id, type, message_timestamp, content, "
      "formatted_content, source, metadata, received_at, created_at, `show`, turn_id) "
      "SELECT seq, seq % 97, 42, 'text', '2024-05-06 07:08:09.5', CONCAT('parent ', seq), "
      "REPEAT('f', 200), 'web', IF(seq % 5 = 0, NULL, 'm'), '2024-05-06', '2024-05-06', seq % 2, "
      "seq FROM seq_1_to_" +
      n + ";" +
      "INSERT INTO m_stream_contents (main_message_id, type, content, formatted_content, "
      "message_timestamp, `show`, received_at, created_at) SELECT seq, 'chunk', "
      "CONCAT('content ', seq), REPEAT('c', 300), '2024-05-06', 1, '2024-05-06', '2024-05-06' "
      "FROM seq_1_to_" +
      n + ";" +
      "INSERT INTO m_context_messages (main_message_id, ownership, uid, project_id, type, source, "
      "content, message_timestamp, `show`, received_at, created_at) SELECT seq, 'user', seq, 42, "
      "'text', 'web', CONCAT('context ', seq), '2024-05-06', 1, '2024-05-06', '2024-05-06' "
      "FROM seq_1_to_" +
      n + ";" +
      "INSERT INTO m_task_messages (main_message_id, uid, project_id, type, content, "
      "formatted_content, source, message_timestamp, `show`, received_at, created_at) SELECT seq, "
      "seq, 42, 'task', CONCAT('task ', seq), '', IF(seq % 3 = 0, NULL, 's'), '2024-05-06', 0, "
      "'2024-05-06', '2024-05-06' FROM seq_1_to_" +
      n);
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr.substr(0, 2000);
  for (const char* line : {"  Migrated %s stream messages", "  Migrated %s stream contents",
                           "  Migrated %s context messages", "  Migrated %s task messages"}) {
    std::string expected(line);
    expected.replace(expected.find("%s"), 2, n);
    EXPECT_NE(std::find(r.Lines.begin(), r.Lines.end(), expected), r.Lines.end()) << expected;
  }
  EXPECT_EQ(fingerprint(target()), fingerprint(source()));
}

// Rows stream: the tool holds one row at a time, so its memory stays far
// below the total of the values it copies.
TEST_F(Scale, LargeRowsAreStreamedNotHeld) {
  source().exec(
      "INSERT INTO m_stream_messages (uid, project_id, type, message_timestamp, content, "
      "formatted_content, source, received_at, created_at, `show`) SELECT seq, 42, 'big', "
      "'2024-05-06', REPEAT(CHAR(65 + seq % 26), 8388608), 'f', 'web', '2024-05-06', "
      "'2024-05-06', 1 FROM seq_1_to_40");
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(fingerprint(target()), fingerprint(source()));
  if (!envSet("MIGRATE_TEST_SANITIZED")) {
    // 40 × 8 MiB = 320 MiB went through; one row and its packets take a few times 8 MiB.
    EXPECT_LT(r.PeakRssKb, 100 * 1024) << "peak RSS " << r.PeakRssKb << " KiB";
  }
}

}  // namespace
}  // namespace testsupport
