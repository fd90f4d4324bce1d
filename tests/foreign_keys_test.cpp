// Foreign keys into the four target tables that delete or set to NULL the rows pointing at a
// deleted row, judged by the rows the clean-up would reach: the sound designs copy, a key that
// would reach a row the clean-up never names refuses the run in step 0 with the target as it was;
// keys from other databases are found and judged the same way, and where the account may not
// look, the run says so before step 0. The target's triggers are the target's own design: the
// run names each before step 0 and goes ahead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fault_proxy.h"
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

// Ends just before the referential action, so each user appends CASCADE or SET NULL. It is a
// std::string so that the string literals around it can be joined with +.
const std::string kToParents = " REFERENCES m_stream_messages (id) ON DELETE ";

// Counts contents whose parent id no longer exists. A NULL main_message_id is not counted, as NOT
// IN yields NULL for it.
const std::string kOrphans =
    "SELECT COUNT(*) FROM m_stream_contents WHERE main_message_id NOT IN (SELECT id FROM "
    "m_stream_messages)";

// Shared ground for the key tests: reset() rebuilds both databases, a test then adds keys and rows
// to the target, and expectRefused() or expectCopied() runs the tool and judges the outcome. The
// expected counts are tied to the fixture rows above, so a change to kProject, kOtherProject or
// kEarlierCopy has to be carried into both helpers.
class ForeignKeys : public ServerTest {
 protected:
  // Every table of `db`'s database (or only those beside the four), rows ordered, for
  // before/after comparison.
  static std::string dumpAll(Db& db, bool withMessageTables = true) {
    // Only rows go into the dump, not table definitions, so an altered key or column type would
    // not show up in a comparison.
    std::string out;
    // BINARY makes the table order independent of the collation. The escaped underscore in the
    // pattern matches a literal one, so the filter leaves out names that begin with m_ and not
    // every name that begins with m.
    for (const Row& t : db.rows(std::string("SELECT table_name FROM information_schema.tables "
                                            "WHERE table_schema = DATABASE()") +
                                (withMessageTables ? "" : " AND table_name NOT LIKE 'm\\_%'") +
                                " ORDER BY BINARY table_name")) {
      out += "# " + *t[0] + "\n";
      for (const Row& r : db.rows("SELECT * FROM `" + *t[0] + "` ORDER BY 1")) {
        // Values are quoted and NULL is not, so a column set to NULL by a key differs in the dump
        // from one holding the text NULL.
        for (const auto& v : r) out += (v ? "'" + *v + "'" : std::string("NULL")) + "\t";
        out += "\n";
      }
    }
    return out;
  }

  // Runs project 42 and expects the run to stop in step 0 with `line`, both databases and
  // `beside` (another database's connection, if any) as they were.
  void expectRefused(const std::string& line, Db* beside = nullptr, size_t oldParents = 2) {
    // All snapshots have to be taken before the run. A refusal is judged by comparing rows before
    // and after, so even a change that the run later reported as undone would show.
    const std::string sourceBefore = dumpAll(source());
    const std::string targetBefore = dumpAll(target());
    const std::string besideBefore = beside ? dumpAll(*beside) : "";
    RunResult r = migrate(42);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    // The output is compared whole and in order, so a warning before step 0 or a progress line
    // after the refusal fails the test too. The default of two old parents stands for rows 100 and
    // 101 of kEarlierCopy; a caller with other old rows must pass its own count.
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
    // The totals come from kProject: parents 7 and 8, one content, one context message and one
    // task. Contents and context messages are counted over the whole table because project 43 has
    // none, while tasks are filtered by project because 43 owns task 701.
    RunResult r = migrate(42);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 2u);
    // Covers two things at once: the old parents 100 and 101 are gone, and the copied parents did
    // not keep their source ids 7 and 8 but were given ids above project 43's parent 200.
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE id < 200"), 0u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_context_messages"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages WHERE project_id = 42"), 1u);
    EXPECT_EQ(
        target().value("SELECT GROUP_CONCAT(id) FROM m_stream_messages WHERE project_id = 43"),
        "200");
    // Catches a copied content that still points at a source id or at a deleted old parent, which
    // the plain counts above would accept.
    EXPECT_EQ(target().count(kOrphans), 0u);
    return r;
  }

  // Returns to a state with project 42 in the source and only project 43 in the target. The
  // earlier copy is left out on purpose; a test that needs old rows executes kEarlierCopy
  // afterwards.
  void reset() {
    source().resetTables();
    // Checks go off first because keys of the previous case may still tie these tables to the
    // four, or the four to each other, and the server would refuse to drop a referenced table. The
    // setting belongs to the session, so it has to be switched back on over the same connection
    // before any case adds rows.
    target().exec("SET FOREIGN_KEY_CHECKS = 0; DROP TABLE IF EXISTS notes, bookmarks");
    target().resetTables();
    target().exec("SET FOREIGN_KEY_CHECKS = 1");
    source().exec(kProject);
    target().exec(kOtherProject);
  }
};

// Carries no foreign key itself; each case adds the one it is about, on message_id, ref or
// context_id. All three columns are nullable, so a case fills just the one it uses. The character
// set and collation are spelled out because a string key needs both sides to agree on them.
constexpr const char* kBookmarks =
    "CREATE TABLE bookmarks (id INT PRIMARY KEY, message_id BIGINT UNSIGNED, ref VARCHAR(64), "
    "context_id BIGINT UNSIGNED, KEY (message_id), KEY (ref), KEY (context_id)) DEFAULT "
    "CHARSET=utf8mb4 COLLATE=utf8mb4_bin";

// A key is refused for the rows it would reach, not for existing. A reached row counts only when
// the clean-up would not delete it by itself, so the same cascade can pass in one case and stop
// the run in another, depending on the rows alone.
TEST_F(ForeignKeys, AKeyIsJudgedByTheRowsTheCleanUpWouldReach) {
  struct Case {
    const char* What;
    // Each string may hold several statements and they run in order, so later ones can rely on
    // tables and keys made earlier. Cases with SET NULL first make the child columns nullable, as
    // the server rejects that action on a NOT NULL column.
    std::vector<std::string> Setup;  // on the target, after the earlier copy (if any)
    // False means the target holds no rows of project 42, so the clean-up has nothing to delete
    // and no key can reach anything.
    bool EarlierCopy;
    std::string Refusal;  // empty: copies
  };
  // One key per child table. The names fk_c, fk_x and fk_t reappear in the expected messages, so
  // renaming one here means renaming it there.
  const std::string cascadingChildren =
      "ALTER TABLE m_stream_contents ADD CONSTRAINT fk_c FOREIGN KEY (main_message_id)" +
      kToParents + "CASCADE; ALTER TABLE m_context_messages ADD CONSTRAINT fk_x FOREIGN KEY " +
      "(main_message_id)" + kToParents + "CASCADE; ALTER TABLE m_task_messages ADD CONSTRAINT " +
      "fk_t FOREIGN KEY (main_message_id)" + kToParents + "CASCADE";
  const std::string bookmarksCascade = std::string(kBookmarks) +
                                       "; ALTER TABLE bookmarks ADD CONSTRAINT fk_b FOREIGN KEY " +
                                       "(message_id)" + kToParents + "CASCADE";
  // The expected counts follow from which rows hang on 100 or 101. Bookmarks 1 and 2 on 100 and 3
  // on 101 give 3 rows, while 4 on 200 is out of reach. With both 101 and 200 replying to 100,
  // only 200 counts, since 101 is deleted anyway. A ref of 'old' matches parent 100 and 'other'
  // matches 200, which gives 1. In the chain, note 1 hangs on task 700 and counts, while note 2
  // hangs on project 43's task 701 and does not.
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
      // Deleting 100 would set 101's project to NULL before the same deletion reaches 101,
      // which would then stay behind.
      {"a composite self key that would take a reply out of the clean-up",
       {"ALTER TABLE m_stream_messages MODIFY project_id BIGINT UNSIGNED NULL, ADD reply_to_id "
        "BIGINT UNSIGNED NULL, ADD UNIQUE KEY uk_p (id, project_id)",
        "ALTER TABLE m_stream_messages ADD CONSTRAINT fk_r FOREIGN KEY (reply_to_id, project_id) "
        "REFERENCES m_stream_messages (id, project_id) ON DELETE SET NULL",
        "UPDATE m_stream_messages SET reply_to_id = 100 WHERE id = 101"},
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
  // Keys, extra tables and rows of one case must not leak into the next, so each starts from
  // reset().
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    reset();
    // The old rows go in before the setup because several setups update row 101, copy task 700 or
    // insert rows pointing at 100. The keys are then added over existing rows, which the server
    // checks while adding them.
    if (c.EarlierCopy) target().exec(kEarlierCopy);
    for (const std::string& sql : c.Setup) target().exec(sql);
    if (!c.Refusal.empty()) {
      expectRefused(c.Refusal);
      continue;
    }
    // Nothing beside the four tables changes.
    const std::string beside = dumpAll(target(), false);
    expectCopied();
    // A successful run must also leave bookmarks and notes alone: a bookmark under parent 200
    // keeps its row and its message_id.
    EXPECT_EQ(dumpAll(target(), false), beside);
  }
}

// The count is one read in the target transaction, after the locking read of the old parents and
// before the first deletion; without a key to count (a cascade from the contents to their
// parents alone) the transaction sends what it always sent.
TEST_F(ForeignKeys, TheCountIsOneReadBetweenTheLockingReadAndTheFirstDeletion) {
  // Two runs over the same target, first with a key that needs no count and then with one that
  // does. Comparing the opening statements of both shows exactly where the count is slipped in.
  reset();
  target().exec(kEarlierCopy);
  target().exec("ALTER TABLE m_stream_contents ADD CONSTRAINT fk_c FOREIGN KEY (main_message_id)" +
                kToParents + "CASCADE");
  // Compared with the logged command character for character, so a change of wording or spacing in
  // the tool's statement has to be repeated here.
  const std::string lockingRead =
      "SELECT id FROM m_stream_messages WHERE project_id = ? FOR UPDATE";
  // Sends only the target side through a proxy and returns the first three statements prepared
  // from the locking read on. A new proxy for each call keeps the log to a single run.
  auto transaction = [&] {
    FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
    RunResult r = runTool({"-project", "42", "-source", dsn(Side::Source), "-target",
                           dsn(Side::Target, kDefaultParams, proxy.port())});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    // From the clean-up's locking read on (the zones' offsets may be asked before it).
    std::vector<std::string> out;
    for (const std::string& command : proxy.commandLog()) {
      // Nothing is kept until the locking read appears; from then on the filled list keeps the
      // condition true. If that read never comes, the result is empty and the comparison fails.
      if (command == "PREPARE " + lockingRead || !out.empty()) {
        // Skips the 8 characters of "PREPARE " to leave the bare SQL. Other commands in the log
        // are passed over, so the list shows the order in which statements were prepared.
        if (command.starts_with("PREPARE ")) out.push_back(command.substr(8));
      }
      if (out.size() == 3) break;
    }
    return out;
  };
  // With only the contents' key in place, the third statement is already a deletion and no count
  // stands before it.
  EXPECT_EQ(transaction(), (std::vector<std::string>{
                               lockingRead, "SELECT id FROM m_task_messages WHERE project_id = ?",
                               "DELETE FROM m_task_messages WHERE id = ?"}));

  // The first run left a fresh copy of project 42 behind, so the second has old parents and a task
  // to clean without another reset.
  target().exec("ALTER TABLE m_task_messages ADD CONSTRAINT fk_t FOREIGN KEY (main_message_id)" +
                kToParents + "CASCADE");
  // The first placeholder picks the old parents, the second is the project whose tasks the
  // clean-up deletes itself. The null-safe comparison matters for a NULL project_id: NULL <=> 1 is
  // 0, so NOT makes it 1 and the row is counted, where a plain NOT would yield NULL and lose it.
  // For project 42 the result is 0, for 43 it is 1. The key on the contents adds no term to the
  // count.
  EXPECT_EQ(transaction(),
            (std::vector<std::string>{
                lockingRead,
                "SELECT (SELECT COUNT(*) FROM `m_task_messages` r WHERE EXISTS (SELECT 1 FROM "
                "m_stream_messages x WHERE x.project_id = ? AND r.`main_message_id` = x.`id`) AND "
                "NOT ((r.project_id = ?) <=> 1))",
                "SELECT id FROM m_task_messages WHERE project_id = ?"}));
}

// A database beside the target's whose bookmarks cascade from the target's parents.
class OtherDatabaseKeys : public ForeignKeys {
 protected:
  void SetUp() override {
    ForeignKeys::SetUp();
    // The base set-up may skip the test. Returning before Other is assigned leaves it empty, which
    // tells TearDown that there is no second database to drop.
    if (IsSkipped()) return;
    // A name the dictionary writes in its own escapes.
    Other = Database + "-o";
    // The parents must exist before a test can point a key at them, and the drop before the create
    // clears a database left by an interrupted run.
    reset();
    target().exec(kEarlierCopy);
    target().exec("DROP DATABASE IF EXISTS `" + Other + "`; CREATE DATABASE `" + Other + "`");
    // Opened only now, because the connection selects the database that was just created.
    other_ = std::make_unique<Db>(Side::Target, Other);
  }
  void TearDown() override {
    // The connection into the second database is closed before that database is dropped. Accounts
    // are global to the server and outlive the databases, so they are removed one by one.
    other_.reset();
    if (!Other.empty()) target().exec("DROP DATABASE IF EXISTS `" + Other + "`");
    for (const std::string& user : Users) target().exec("DROP USER IF EXISTS " + user);
  }

  // The rule is the text after ON DELETE, either CASCADE or SET NULL. The parent table is
  // qualified because this connection's default database is the other one. The table must not
  // exist yet, so a test that changes the rule drops it first.
  void makeBookmarks(const std::string& rule) {
    other().exec(
        "CREATE TABLE bookmarks (id INT PRIMARY KEY, msg BIGINT UNSIGNED, CONSTRAINT "
        "fk_other FOREIGN KEY (msg) REFERENCES `" +
        Database + "`.m_stream_messages (id) ON DELETE " + rule + ")");
  }

  // An account allowed everything in the test's databases and `global` on the server; the
  // string for its run into the target.
  std::string account(const std::string& name, const std::string& global, bool readsOther) {
    ServerInfo t = *server(Side::Target);
    const std::string user = "'" + name + "'@'%'";
    // Noted before the account is created, so TearDown removes it even if one of the statements
    // below fails.
    Users.push_back(user);
    // Dropping the account first ensures that it starts without grants from an earlier run; a
    // leftover PROCESS privilege would change which warning is printed.
    target().exec("DROP USER IF EXISTS " + user + "; CREATE USER " + user + " IDENTIFIED BY 'pw'");
    target().exec("GRANT ALL ON `" + Database + "`.* TO " + user);
    // PROCESS is a global privilege and can only be granted on *.*, not on a single database.
    if (!global.empty()) target().exec("GRANT " + global + " ON *.* TO " + user);
    if (readsOther) target().exec("GRANT SELECT ON `" + Other + "`.* TO " + user);
    return name + ":pw@tcp(" + t.Host + ":" + std::to_string(t.Port) + ")/" + Database + "?" +
           kDefaultParams;
  }

  Db& other() { return *other_; }
  // Stays empty when SetUp was skipped. The name contains a hyphen, so SQL has to quote it in
  // backticks.
  std::string Other;
  std::vector<std::string> Users;

 private:
  // Held by pointer so that it can be opened after the database exists and closed before it is
  // dropped.
  std::unique_ptr<Db> other_;
};

TEST_F(OtherDatabaseKeys, AreFoundWithoutScanningEveryDatabaseAndJudgedByTheirRows) {
  makeBookmarks("CASCADE");
  other().exec("INSERT INTO bookmarks VALUES (1, 100), (2, 200)");
  // Bookmark 1 points at old parent 100 and counts; bookmark 2 points at project 43's parent 200
  // and does not. Passing other() has the helper check that the second database kept both rows.
  expectRefused("Target table " + Other +
                    ".bookmarks has foreign key fk_other ON DELETE CASCADE into "
                    "m_stream_messages, so the clean-up's deletions would also delete 1 row of " +
                    Other +
                    ".bookmarks that it never names; drop the key or make it ON DELETE "
                    "RESTRICT",
                &other());

  // No reset is needed here, since the refused run left the old copy in place and parent 101 is
  // still there to point at.
  other().exec("DROP TABLE bookmarks");
  makeBookmarks("SET NULL");
  other().exec("INSERT INTO bookmarks VALUES (1, 101), (2, 200)");
  expectRefused("Target table " + Other +
                    ".bookmarks has foreign key fk_other ON DELETE SET NULL into "
                    "m_stream_messages, so the clean-up's deletions would set references to NULL "
                    "in 1 row of " +
                    Other +
                    ".bookmarks that it never names; drop the key or make it ON DELETE "
                    "RESTRICT",
                &other());

  // No bookmark under the old copy: the run copies and the other database keeps its rows.
  other().exec("DELETE FROM bookmarks WHERE id = 1");
  // Only bookmark 2 under parent 200 is left, so the key remains but reaches nothing.
  const std::string before = dumpAll(other());
  RunResult r = expectCopied();
  EXPECT_EQ(dumpAll(other()), before);
  // Step 0 comes directly after the start line and the line on both sides, which shows that no
  // warning was printed when the account could look and count.
  EXPECT_EQ(r.Lines.at(2), "Step 0: Cleaning existing data in target database...") << r.Stderr;
}

TEST_F(OtherDatabaseKeys, WhatTheAccountMayNotReadIsNamedBeforeStepZero) {
  makeBookmarks("CASCADE");
  // The bookmark hangs on project 43's parent, so the clean-up never reaches it and all three runs
  // can succeed. The cases then differ only in what the account may see.
  other().exec("INSERT INTO bookmarks VALUES (1, 200)");
  struct Case {
    std::string Global;
    bool ReadsOther;
    std::string Warning;  // empty: none, the key is counted
  };
  // Without PROCESS the keys of other databases cannot be found at all, so the warning is general.
  // With PROCESS but no SELECT on the other database the key is found and named, but its rows
  // cannot be counted. With both it is counted as usual and nothing is printed.
  const Case cases[] = {
      {"", true,
       "Warning: foreign keys from tables of other databases into the four tables could not be "
       "looked for, as the target account lacks the PROCESS privilege, which reading "
       "information_schema.INNODB_SYS_FOREIGN needs; such a key ON DELETE CASCADE or SET NULL "
       "would delete or set to NULL the rows of its table that point at the project's old rows "
       "when the clean-up deletes them"},
      {"PROCESS", false,
       "Warning: the target account may not read " + Other +
           ".bookmarks, so the rows its foreign key fk_other ON DELETE CASCADE into "
           "m_stream_messages would reach could not be counted; when the clean-up deletes the "
           "project's old rows, the key would delete the rows of " +
           Other + ".bookmarks that point at them"},
      {"PROCESS", true, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Global + (c.ReadsOther ? " reads" : ""));
    // Rebuilds only the source and target. The bookmarks table in the other database, its key and
    // its one row stay through all three cases.
    reset();
    target().exec(kEarlierCopy);
    // This local name hides the inherited dsn function, which is why the call below spells out
    // ServerTest::dsn for the source.
    const std::string dsn = account("fk_acct" + std::to_string(n++), c.Global, c.ReadsOther);
    RunResult r =
        runTool({"-project", "42", "-source", ServerTest::dsn(Side::Source), "-target", dsn});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    ASSERT_GE(r.Lines.size(), 3u);
    EXPECT_EQ(r.Lines[2], c.Warning.empty() ? "Step 0: Cleaning existing data in target database..."
                                            : c.Warning);
    if (!c.Warning.empty()) {
      EXPECT_EQ(r.Lines[3], "Step 0: Cleaning existing data in target database...");
    }
    EXPECT_EQ(other().value("SELECT GROUP_CONCAT(id) FROM bookmarks"), "1");
  }
}

TEST_F(ForeignKeys, EachTriggerOfTheFourTablesIsNamedBeforeStepZeroAndTheRunGoesAhead) {
  reset();
  // The old copy goes in before the triggers exist, so whatever audit holds later was written by
  // the run alone.
  target().exec(kEarlierCopy);
  target().exec("CREATE TABLE audit (what VARCHAR(64))");
  target().exec(
      "CREATE TRIGGER tr_rewrite BEFORE INSERT ON m_stream_messages FOR EACH ROW SET "
      "NEW.content = 'parent 0!'");
  target().exec(
      "CREATE TRIGGER tr_gone AFTER DELETE ON m_stream_messages FOR EACH ROW INSERT INTO audit "
      "VALUES (CONCAT('deleted ', OLD.id))");
  target().exec(
      "CREATE TRIGGER tr_audit AFTER INSERT ON m_task_messages FOR EACH ROW INSERT INTO audit "
      "VALUES ('task')");
  // The run inserts and deletes but updates no row, so this trigger is reported without ever
  // firing.
  target().exec(
      "CREATE TRIGGER tr_touch BEFORE UPDATE ON m_context_messages FOR EACH ROW SET NEW.uid = 0");
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // Two opening lines, four warnings and step 0 make seven. The warnings come sorted by table and
  // then by trigger name: tr_gone stands before tr_rewrite although it was created after it.
  const std::vector<std::string> head(r.Lines.begin(), r.Lines.begin() + 7);
  EXPECT_EQ(
      head,
      (std::vector<std::string>{
          "Starting migration for project_id=42", sidesLine(),
          "Warning: target table m_context_messages has trigger tr_touch BEFORE UPDATE, which "
          "runs for no row of the run, which updates none",
          "Warning: target table m_stream_messages has trigger tr_gone AFTER DELETE, which runs "
          "for every row the clean-up deletes and may change or delete rows of other tables",
          "Warning: target table m_stream_messages has trigger tr_rewrite BEFORE INSERT, which "
          "runs for every copied row and may change what is stored or write other tables",
          "Warning: target table m_task_messages has trigger tr_audit AFTER INSERT, which runs "
          "for every copied row and may change what is stored or write other tables",
          "Step 0: Cleaning existing data in target database..."}))
      << r.Stderr;
  // The triggers did what they do: the run names them, it does not stop them.
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT content) FROM m_stream_messages WHERE "
                           "project_id = 42"),
            "parent 0!");
  // The clean-up deletes parents 100 and 101 and one task is copied, which gives three entries.
  // Sorting by text makes the result independent of the order in which they were written.
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(what ORDER BY what) FROM audit"),
            "deleted 100,deleted 101,task");
}

// Where the server folds names, its dictionary holds them in lower case.
TEST(OtherDatabaseKeysFolded, AreFoundWhereTheServerFoldsNames) {
  // Needs a different target server from the fixtures above, so it is a plain test that creates
  // and drops its own databases.
  REQUIRE_SERVERS_FOR(server(Side::Source) && server(Side::Shifted), "the shifted test server");
  // The process id keeps test processes running at the same time from using each other's
  // databases.
  const std::string name = "t_fk_folded_" + std::to_string(::getpid());
  auto source = freshDatabase(Side::Source, name);
  auto target = freshDatabase(Side::Shifted, name);
  source->exec(kProject);
  target->exec(kOtherProject + ";" + kEarlierCopy);
  target->exec("DROP DATABASE IF EXISTS `" + name + "_o`; CREATE DATABASE `" + name + "_o`");
  // Written in mixed and upper case on purpose, while the insert below and the expected message
  // use lower case. The key has to be matched to m_stream_messages although it was declared
  // against M_STREAM_MESSAGES.
  target->exec("CREATE TABLE `" + name +
               "_o`.Bookmarks (id INT PRIMARY KEY, msg BIGINT UNSIGNED, "
               "CONSTRAINT fk_other FOREIGN KEY (msg) REFERENCES `" +
               name + "`.M_STREAM_MESSAGES (id) ON DELETE CASCADE)");
  target->exec("INSERT INTO `" + name + "_o`.bookmarks VALUES (1, 100)");
  // The escaped time_zone parameter decodes to '+00:00' with its quotes, which sets the target
  // session to UTC.
  RunResult r = runTool(
      {"-project", "42", "-source", dsn(Side::Source, kDefaultParams, std::nullopt, name),
       "-target",
       dsn(Side::Shifted, kDefaultParams + "&time_zone=%27%2B00:00%27", std::nullopt, name)});
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  // Only the last line is compared here; the full output of a refusal is covered by
  // expectRefused().
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to clean existing data: Target table " + name +
                "_o.bookmarks has foreign key fk_other ON DELETE CASCADE into m_stream_messages, "
                "so the clean-up's deletions would also delete 1 row of " +
                name +
                "_o.bookmarks that it never names; drop the key or make it ON DELETE RESTRICT")
      << r.Stderr;
  // The bookmark under old parent 100 would be gone if the clean-up had deleted that parent.
  EXPECT_EQ(target->value("SELECT COUNT(*) FROM `" + name + "_o`.bookmarks"), "1");
  // The database holding the key goes first, as the server refuses to drop a parent table that a
  // key from another database still references.
  target->exec("DROP DATABASE `" + name + "_o`; DROP DATABASE `" + name + "`");
  source->exec("DROP DATABASE `" + name + "`");
}

}  // namespace
}  // namespace testsupport
