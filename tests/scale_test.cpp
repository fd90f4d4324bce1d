/*
 * Migrates many small rows and a few large ones for project 42 and compares both databases
 * afterwards. Each test fills the source with inserts over a server-side sequence, runs the tool,
 * and stops there unless the exit code is 0. The comparison is one fingerprint string per side,
 * which leaves row ids out. Environment variables set the number of small rows and switch off the
 * memory bound.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  // The null test has to come first, because getenv returns null for an unset name and the later
  // tests read through the pointer. Unset, empty and exactly "0" mean off; "false" or "00" mean
  // on.
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// A fingerprint of every copied column of the project's rows, each child
// keyed by its parent's content rather than by ids that differ between sides.
std::string fingerprint(Db& db) {
  auto sum = [&](const std::string& sql) { return db.value(sql).value_or("NULL"); };
  // SUM does not depend on row order, so neither side needs sorting. CONCAT_WS skips NULL
  // arguments, so IFNULL puts '~' in the place of a NULL metadata to keep the columns aligned. The
  // date format stops at whole seconds: the .5 seeded by the first test takes no part.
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
  const std::string rows = "FROM seq_1_to_" + n;
  // The parent id is set to seq, and so is main_message_id in the three child inserts, which gives
  // each parent one child per table and makes n the expected count for all four.
  source().exec(insertSelect("m_stream_messages",
                             {{"id", "seq"},
                              {"uid", "seq % 97"},
                              {"project_id", "42"},
                              {"message_timestamp", "'2024-05-06 07:08:09.5'"},
                              {"content", "CONCAT('parent ', seq)"},
                              {"formatted_content", "REPEAT('f', 200)"},
                              {"metadata", "IF(seq % 5 = 0, NULL, 'm')"},
                              {"received_at", "'2024-05-06'"},
                              {"created_at", "'2024-05-06'"},
                              {"show", "seq % 2"},
                              {"turn_id", "seq"}},
                             rows) +
                ";" +
                insertSelect("m_stream_contents",
                             {{"main_message_id", "seq"},
                              {"content", "CONCAT('content ', seq)"},
                              {"formatted_content", "REPEAT('c', 300)"}},
                             rows) +
                ";" +
                insertSelect("m_context_messages",
                             {{"main_message_id", "seq"},
                              {"uid", "seq"},
                              {"project_id", "42"},
                              {"content", "CONCAT('context ', seq)"}},
                             rows) +
                ";" +
                insertSelect("m_task_messages",
                             {{"main_message_id", "seq"},
                              {"uid", "seq"},
                              {"project_id", "42"},
                              {"content", "CONCAT('task ', seq)"},
                              {"formatted_content", "''"},
                              {"source", "IF(seq % 3 = 0, NULL, 's')"},
                              {"show", "0"}},
                             rows));
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr.substr(0, 2000);
  for (const char* line : {"  Migrated %s stream messages", "  Migrated %s stream contents",
                           "  Migrated %s context messages", "  Migrated %s task messages"}) {
    std::string expected(line);
    // The %s is a plain marker that replace() swaps for the count: with 50,000 parents the first
    // line is "  Migrated 50000 stream messages". Whole lines are compared, so the two leading
    // blanks count.
    expected.replace(expected.find("%s"), 2, n);
    EXPECT_NE(std::find(r.Lines.begin(), r.Lines.end(), expected), r.Lines.end()) << expected;
  }
  EXPECT_EQ(fingerprint(target()), fingerprint(source()));
}

// Rows stream: the tool holds one row at a time, so its memory stays far
// below the total of the values it copies.
TEST_F(Scale, LargeRowsAreStreamedNotHeld) {
  // seq % 26 picks the letter, so neighbouring rows differ (1 gives B, 2 gives C) and a value
  // copied from the row before would change the checksum.
  source().exec(insertSelect(
      "m_stream_messages",
      {{"uid", "seq"}, {"project_id", "42"}, {"content", "REPEAT(CHAR(65 + seq % 26), 8388608)"}},
      "FROM seq_1_to_40"));
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(fingerprint(target()), fingerprint(source()));
  // The limit is 100 MiB in KiB, room for twelve 8 MiB rows, so holding all 40 would break it.
  // Sanitizers keep extra memory of their own, so those runs skip it.
  if (!envSet("MIGRATE_TEST_SANITIZED")) {
    // 40 × 8 MiB = 320 MiB went through; one row and its packets take a few times 8 MiB.
    EXPECT_LT(r.PeakRssKb, 100 * 1024) << "peak RSS " << r.PeakRssKb << " KiB";
  }
}

}  // namespace
}  // namespace testsupport
