// Foreign keys into the four target tables that delete or set to NULL the rows pointing at a
// deleted row, judged by the rows the clean-up would reach: the sound designs copy, a key that
// would reach a row the clean-up never names refuses the run in step 0 with the target as it was;
// keys from other databases are found and judged the same way, and where the account may not
// look, the run says so before step 0. The target's triggers are the target's own design: the
// run names each before step 0 and goes ahead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

// Project 42: parents 7 and 8, a content and a context message under 7, a task under 8.
const std::string kProject =
    insertRows("m_stream_messages",
               {{{"id", "7"}, {"project_id", "42"}, {"agent_message_id", "'a7'"}},
                {{"id", "8"}, {"project_id", "42"}}}) +
    ";" + insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}) + ";" +
    insertRow("m_context_messages",
              {{"id", "50"}, {"main_message_id", "7"}, {"project_id", "42"}}) +
    ";" +
    insertRow("m_task_messages", {{"id", "70"}, {"main_message_id", "8"}, {"project_id", "42"}});

// Project 43 in the target: parent 200 and its task, which no run of project 42 may touch.
const std::string kOtherProject =
    insertRow("m_stream_messages",
              {{"id", "200"}, {"project_id", "43"}, {"agent_message_id", "'other'"}}) +
    ";" +
    insertRow("m_task_messages", {{"id", "701"}, {"main_message_id", "200"}, {"project_id", "43"}});

// The target's earlier copy of project 42: parents 100 and 101, a child of 100 in every table.
const std::string kEarlierCopy =
    insertRows("m_stream_messages",
               {{{"id", "100"}, {"project_id", "42"}, {"agent_message_id", "'old'"}},
                {{"id", "101"}, {"project_id", "42"}}}) +
    ";" + insertRow("m_stream_contents", {{"id", "300"}, {"main_message_id", "100"}}) + ";" +
    insertRow("m_context_messages",
              {{"id", "500"}, {"main_message_id", "100"}, {"project_id", "42"}}) +
    ";" +
    insertRow("m_task_messages", {{"id", "700"}, {"main_message_id", "100"}, {"project_id", "42"}});

const std::string kToParents = " REFERENCES m_stream_messages (id) ON DELETE ";

const std::string kOrphans =
    "SELECT COUNT(*) FROM m_stream_contents WHERE main_message_id NOT IN (SELECT id FROM "
    "m_stream_messages)";

class ForeignKeys : public ServerTest {
 protected:
  // Every table of `db`'s database (or only those beside the four), rows ordered, for
  // before/after comparison.
  static std::string dumpAll(Db& db, bool withMessageTables = true) {
    std::string out;
    for (const Row& t : db.rows(std::string("SELECT table_name FROM information_schema.tables "
                                            "WHERE table_schema = DATABASE()") +
                                (withMessageTables ? "" : " AND table_name NOT LIKE 'm\\_%'") +
                                " ORDER BY BINARY table_name")) {
      out += "# " + *t[0] + "\n";
      for (const Row& r : db.rows("SELECT * FROM `" + *t[0] + "` ORDER BY 1")) {
        for (const auto& v : r) out += (v ? "'" + *v + "'" : std::string("NULL")) + "\t";
        out += "\n";
      }
    }
    return out;
  }

  // Runs project 42 and expects the run to stop in step 0 with `line`, both databases and
  // `beside` (another database's connection, if any) as they were.
  void expectRefused(const std::string& line, Db* beside = nullptr, size_t oldParents = 2) {
    const std::string sourceBefore = dumpAll(source());
    const std::string targetBefore = dumpAll(target());
    const std::string besideBefore = beside ? dumpAll(*beside) : "";
    RunResult r = migrate(42);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines,
              (std::vector<std::string>{
                  "Starting migration for project_id=42", sidesLine(),
                  "Step 0: Cleaning existing data in target database...",
                  "  Found " + std::to_string(oldParents) + " existing stream messages to clean",
                  "Run stopped before the target commit: nothing of it was committed; the target "
                  "holds what it held before the run",
                  "Migration failed: failed to clean existing data: " + line}))
        << r.Stderr;
    EXPECT_EQ(dumpAll(source()), sourceBefore);
    EXPECT_EQ(dumpAll(target()), targetBefore);
    if (beside) {
      EXPECT_EQ(dumpAll(*beside), besideBefore);
    }
  }

  // Runs project 42 and expects exactly one copy of it beside project 43's rows, which stay.
  RunResult expectCopied() {
    RunResult r = migrate(42);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 2u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE id < 200"), 0u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_context_messages"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages WHERE project_id = 42"), 1u);
    EXPECT_EQ(
        target().value("SELECT GROUP_CONCAT(id) FROM m_stream_messages WHERE project_id = 43"),
        "200");
    EXPECT_EQ(target().count(kOrphans), 0u);
    return r;
  }

  void reset() {
    source().resetTables();
    target().exec("SET FOREIGN_KEY_CHECKS = 0; DROP TABLE IF EXISTS notes, bookmarks");
    target().resetTables();
    target().exec("SET FOREIGN_KEY_CHECKS = 1");
    source().exec(kProject);
    target().exec(kOtherProject);
  }
};

constexpr const char* kBookmarks =
    "CREATE TABLE bookmarks (id INT PRIMARY KEY, message_id BIGINT UNSIGNED, ref VARCHAR(64), "
    "context_id BIGINT UNSIGNED, KEY (message_id), KEY (ref), KEY (context_id)) DEFAULT "
    "CHARSET=utf8mb4 COLLATE=utf8mb4_bin";

TEST_F(ForeignKeys, AKeyIsJudgedByTheRowsTheCleanUpWouldReach) {
  struct Case {
    const char* What;
    std::vector<std::string> Setup;  // on the target, after the earlier copy (if any)
    bool EarlierCopy;
    std::string Refusal;  // empty: copies
  };
  const std::string cascadingChildren =
      "ALTER TABLE m_stream_contents ADD CONSTRAINT fk_c FOREIGN KEY (main_message_id)" +
      kToParents + "CASCADE; ALTER TABLE m_context_messages ADD CONSTRAINT fk_x FOREIGN KEY " +
      "(main_message_id)" + kToParents + "CASCADE; ALTER TABLE m_task_messages ADD CONSTRAINT " +
      "fk_t FOREIGN KEY (main_message_id)" + kToParents + "CASCADE";
  const std::string bookmarksCascade = std::string(kBookmarks) +
                                       "; ALTER TABLE bookmarks ADD CONSTRAINT fk_b FOREIGN KEY " +
                                       "(message_id)" + kToParents + "CASCADE";
  const Case cases[] = {
      {"three cascading children, first migration", {cascadingChildren}, false, ""},
      {"three cascading children, re-run", {cascadingChildren}, true, ""},
      {"SET NULL children",
       {"ALTER TABLE m_context_messages MODIFY main_message_id BIGINT UNSIGNED NULL, ADD "
        "CONSTRAINT fk_x FOREIGN KEY (main_message_id)" +
            kToParents + "SET NULL",
        "ALTER TABLE m_task_messages MODIFY main_message_id BIGINT UNSIGNED NULL, ADD CONSTRAINT "
        "fk_t FOREIGN KEY (main_message_id)" +
            kToParents + "SET NULL"},
       true,
       ""},
      {"a self key whose replies are the project's own",
       {"ALTER TABLE m_stream_messages ADD reply_to_id BIGINT UNSIGNED NULL, ADD CONSTRAINT fk_r "
        "FOREIGN KEY (reply_to_id)" +
            kToParents + "SET NULL",
        "UPDATE m_stream_messages SET reply_to_id = 100 WHERE id = 101"},
       true,
       ""},
      {"a composite key, which reaches only the project's own rows",
       {"ALTER TABLE m_stream_messages ADD UNIQUE KEY uk_p (id, project_id)",
        "ALTER TABLE m_task_messages ADD CONSTRAINT fk_t FOREIGN KEY (main_message_id, "
        "project_id) REFERENCES m_stream_messages (id, project_id) ON DELETE CASCADE"},
       true,
       ""},
      {"bookmarks, first migration", {bookmarksCascade}, false, ""},
      {"bookmarks under another project only",
       {bookmarksCascade, "INSERT INTO bookmarks (id, message_id) VALUES (1, 200)"},
       true,
       ""},
      {"another project's task under an old parent",
       {cascadingChildren,
        "INSERT INTO m_task_messages (main_message_id, project_id, uid, type, "
        "message_timestamp, content, formatted_content, received_at, "
        "created_at, `show`) SELECT 101, 43, uid, type, message_timestamp, "
        "content, formatted_content, received_at, created_at, `show` FROM "
        "m_task_messages WHERE id = 700"},
       true,
       "Target table m_task_messages has foreign key fk_t ON DELETE CASCADE into "
       "m_stream_messages, so the clean-up's deletions would also delete 1 row of "
       "m_task_messages that it never names; drop the key or make it ON DELETE RESTRICT"},
      {"bookmarks under the old copy",
       {bookmarksCascade,
        "INSERT INTO bookmarks (id, message_id) VALUES (1, 100), (2, 100), (3, 101), (4, 200)"},
       true,
       "Target table bookmarks has foreign key fk_b ON DELETE CASCADE into m_stream_messages, so "
       "the clean-up's deletions would also delete 3 rows of bookmarks that it never names; drop "
       "the key or make it ON DELETE RESTRICT"},
      {"a SET NULL bookmark under the old copy",
       {std::string(kBookmarks) + "; ALTER TABLE bookmarks ADD CONSTRAINT fk_b FOREIGN KEY " +
            "(message_id)" + kToParents + "SET NULL",
        "INSERT INTO bookmarks (id, message_id) VALUES (1, 101)"},
       true,
       "Target table bookmarks has foreign key fk_b ON DELETE SET NULL into m_stream_messages, so "
       "the clean-up's deletions would set references to NULL in 1 row of bookmarks that it "
       "never names; drop the key or make it ON DELETE RESTRICT"},
      {"another project's parent replying to an old one",
       {"ALTER TABLE m_stream_messages ADD reply_to_id BIGINT UNSIGNED NULL, ADD CONSTRAINT fk_r "
        "FOREIGN KEY (reply_to_id)" +
            kToParents + "SET NULL",
        "UPDATE m_stream_messages SET reply_to_id = 100 WHERE id IN (101, 200)"},
       true,
       "Target table m_stream_messages has foreign key fk_r ON DELETE SET NULL into "
       "m_stream_messages, so the clean-up's deletions would set references to NULL in 1 row of "
       "m_stream_messages that it never names; drop the key or make it ON DELETE RESTRICT"},
      {"a key into another column than id",
       {std::string(kBookmarks) + "; ALTER TABLE m_stream_messages ADD UNIQUE KEY uk_a " +
            "(agent_message_id); ALTER TABLE bookmarks ADD CONSTRAINT fk_a FOREIGN KEY (ref) " +
            "REFERENCES m_stream_messages (agent_message_id) ON DELETE CASCADE",
        "INSERT INTO bookmarks (id, ref) VALUES (1, 'old'), (2, 'other')"},
       true,
       "Target table bookmarks has foreign key fk_a ON DELETE CASCADE into m_stream_messages, so "
       "the clean-up's deletions would also delete 1 row of bookmarks that it never names; drop "
       "the key or make it ON DELETE RESTRICT"},
      {"a key into another column than id, nothing under the old copy",
       {std::string(kBookmarks) + "; ALTER TABLE m_stream_messages ADD UNIQUE KEY uk_a " +
            "(agent_message_id); ALTER TABLE bookmarks ADD CONSTRAINT fk_a FOREIGN KEY (ref) " +
            "REFERENCES m_stream_messages (agent_message_id) ON DELETE CASCADE",
        "INSERT INTO bookmarks (id, ref) VALUES (2, 'other')"},
       true,
       ""},
      {"a key into the context messages, deleted by their project",
       {std::string(kBookmarks) + "; ALTER TABLE bookmarks ADD CONSTRAINT fk_x FOREIGN KEY " +
            "(context_id) REFERENCES m_context_messages (id) ON DELETE CASCADE",
        "INSERT INTO bookmarks (id, context_id) VALUES (1, 500)"},
       true,
       "Target table bookmarks has foreign key fk_x ON DELETE CASCADE into m_context_messages, so "
       "the clean-up's deletions would also delete 1 row of bookmarks that it never names; drop "
       "the key or make it ON DELETE RESTRICT"},
      {"a chain: notes on the old copy's task, which cascades from its parent",
       {cascadingChildren,
        "CREATE TABLE notes (id INT PRIMARY KEY, task_id BIGINT UNSIGNED, CONSTRAINT fk_n FOREIGN "
        "KEY (task_id) REFERENCES m_task_messages (id) ON DELETE CASCADE)",
        "INSERT INTO notes VALUES (1, 700), (2, 701)"},
       true,
       "Target table notes has foreign key fk_n ON DELETE CASCADE into m_task_messages, so the "
       "clean-up's deletions would also delete 1 row of notes that it never names; drop the key "
       "or make it ON DELETE RESTRICT"},
      {"a chain through bookmarks with none under the old copy",
       {bookmarksCascade,
        "CREATE TABLE notes (id INT PRIMARY KEY, bookmark_id INT, CONSTRAINT fk_n FOREIGN KEY "
        "(bookmark_id) REFERENCES bookmarks (id) ON DELETE CASCADE)",
        "INSERT INTO bookmarks (id, message_id) VALUES (1, 200); INSERT INTO notes VALUES (1, 1)"},
       true,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    reset();
    if (c.EarlierCopy) target().exec(kEarlierCopy);
    for (const std::string& sql : c.Setup) target().exec(sql);
    if (!c.Refusal.empty()) {
      expectRefused(c.Refusal);
      continue;
    }
    // Nothing beside the four tables changes.
    const std::string beside = dumpAll(target(), false);
    expectCopied();
    EXPECT_EQ(dumpAll(target(), false), beside);
  }
}

}  // namespace
}  // namespace testsupport
