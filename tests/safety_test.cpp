// Ordinary mistakes and ordinary server settings that would lose or corrupt data while the run
// reported success: each must end in a clear failure that leaves both databases as they were.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

// Project 42: parent 7 with a child in each table, beside project 43's parent 8 and a context
// message of project 42 that points at it.
const std::string kProject =
    insertRows(
        "m_stream_messages",
        {{{"id", "7"}, {"uid", "501"}, {"project_id", "42"}, {"agent_gen_message_id", "'gen-7'"}},
         {{"id", "8"},
          {"uid", "601"},
          {"project_id", "43"},
          {"agent_gen_message_id", "'gen-8'"}}}) +
    ";" + insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}) + ";" +
    insertRows("m_context_messages", {{{"id", "50"},
                                       {"main_message_id", "7"},
                                       {"uid", "501"},
                                       {"project_id", "42"},
                                       {"content", "'context of seven'"}},
                                      {{"id", "51"},
                                       {"main_message_id", "8"},
                                       {"uid", "501"},
                                       {"project_id", "42"},
                                       {"content", "'points at project 43'"}}}) +
    ";" +
    // A time of day, which a target column of type DATE drops.
    insertRow("m_task_messages", {{"id", "70"},
                                  {"main_message_id", "7"},
                                  {"uid", "501"},
                                  {"project_id", "42"},
                                  {"received_at", "'2024-03-01 09:00:05'"}});

// An earlier copy of project 42 in the target, beside project 44.
const std::string kEarlierCopy =
    insertRows("m_stream_messages",
               {{{"id", "100"}, {"uid", "501"}, {"project_id", "42"}, {"content", "'old'"}},
                {{"id", "101"}, {"uid", "501"}, {"project_id", "42"}, {"content", "'old'"}},
                {{"id", "102"}, {"uid", "701"}, {"project_id", "44"}, {"content", "'keep'"}}}) +
    ";" +
    insertRow("m_task_messages", {{"main_message_id", "100"},
                                  {"uid", "501"},
                                  {"project_id", "42"},
                                  {"content", "'old task'"}});

const std::string kBinary = kDefaultParams;
const std::string kText = kDefaultParams + "&interpolateParams=true";

bool hasLine(const RunResult& r, const std::string& line) {
  return std::find(r.Lines.begin(), r.Lines.end(), line) != r.Lines.end();
}

class Safety : public ServerTest {};

TEST_F(Safety, RefusesASourceThatIsTheTargetBeforeAnyTransaction) {
  source().exec(kProject);
  const std::string before = source().dumpTables();
  const std::string refusal = "Source and target reach the same database \"" + Database +
                              "\" on one server; refusing to copy it onto itself";

  // Also when the target's address differs (a proxy in between hides nothing), and when the
  // source reads uncommitted rows, where the clean-up would otherwise delete the whole project.
  FaultProxy proxy(server(Side::Source)->Host, server(Side::Source)->Port);
  const std::string uncommitted = kDefaultParams + "&tx_isolation=%27READ-UNCOMMITTED%27";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-target", dsn(Side::Source)},
           {"-target", dsn(Side::Source, kDefaultParams, proxy.port())},
           {"-source", dsn(Side::Source, uncommitted), "-target", dsn(Side::Source)},
       }) {
    RunResult r = migrate(42, args);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines, std::vector<std::string>{refusal}) << r.Stderr;
    EXPECT_EQ(r.Stderr.find(server(Side::Source)->Password), std::string::npos);
  }
  EXPECT_EQ(source().dumpTables(), before);

  // The target saw its login, its ping and the look for the lock: no transaction, no data.
  std::vector<std::string> afterPing;
  bool pinged = false;
  for (const std::string& command : proxy.commandLog()) {
    if (pinged) afterPing.push_back(command.substr(0, command.find('(')));
    pinged = pinged || command == "PING";
  }
  EXPECT_EQ(afterPing, std::vector<std::string>{"QUERY SELECT IS_USED_LOCK"});
}

// The check whether both strings reach one database fails on its own statements: the run ends
// with the compare line before any transaction, the target untouched.
TEST_F(Safety, ACheckThatCannotCompareEndsTheRunBeforeAnyTransaction) {
  source().exec(kProject);
  target().exec(kEarlierCopy);
  const std::string before = target().dumpTables();
  struct Case {
    Side Where;
    FaultRule Rule;
    std::string Line;
  };
  for (const Case& c : std::vector<Case>{
           {Side::Source,
            {.Match = FaultRule::Command::Query,
            .Sql = "SELECT GET_LOCK(",
            .Prefix = true,
            .Do = FaultRule::Action::Error},
            "Failed to compare source and target databases: source: Error 1105 (HY000): injected "
            "fault"},
           {Side::Target,
            {.Match = FaultRule::Command::Query,
            .Sql = "SELECT IS_USED_LOCK(",
            .Prefix = true,
            .Do = FaultRule::Action::Drop},
            "Failed to compare source and target databases: target: Lost connection to server "
            "during query"},
       }) {
    SCOPED_TRACE(c.Line);
    FaultProxy proxy(server(c.Where)->Host, server(c.Where)->Port);
    proxy.addRule(c.Rule);
    const bool viaSource = c.Where == Side::Source;
    RunResult r =
        migrate(42, {"-source",
                     dsn(Side::Source, kDefaultParams,
                         viaSource ? std::optional<uint16_t>(proxy.port()) : std::nullopt),
                     "-target",
                     dsn(Side::Target, kDefaultParams,
                         viaSource ? std::nullopt : std::optional<uint16_t>(proxy.port()))});
    EXPECT_EQ(proxy.firedCount(), 1u);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    // Ending with the side and the address the tool was pointed at.
    const std::string side = std::string(viaSource ? "source " : "target ") +
                             server(c.Where)->Host + ":" + std::to_string(proxy.port());
    EXPECT_EQ(r.Lines, std::vector<std::string>{c.Line + " (" + side + ")"}) << r.Stderr;
    for (const std::string& command : proxy.commandLog()) {
      EXPECT_FALSE(command.starts_with("QUERY START TRANSACTION")) << command;
    }
    EXPECT_EQ(target().dumpTables(), before);
  }
}

TEST_F(Safety, TwoDatabasesOfOneServerStayAllowed) {
  source().exec(kProject);
  const std::string other = Database + "_other";
  source().exec("DROP DATABASE IF EXISTS `" + other + "`; CREATE DATABASE `" + other + "`");
  Db(Side::Source, other).resetTables();
  RunResult r =
      migrate(42, {"-target", testsupport::dsn(Side::Source, kDefaultParams, std::nullopt, other)});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(Db(Side::Source, other).count("SELECT COUNT(*) FROM m_task_messages"), 1u);
  source().exec("DROP DATABASE `" + other + "`");
}

TEST_F(Safety, ASourceWithoutTheProjectKeepsTheTargetsCopy) {
  // A mistyped project id: the source holds other projects only.
  source().exec(kProject);
  target().exec(kEarlierCopy);
  target().exec("UPDATE m_stream_messages SET project_id = 45 WHERE id = 102");
  const std::string before = target().dumpTables();
  RunResult r = migrate(44 + 1);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to migrate stream messages: the source holds no stream "
            "messages of project 45, so the target's 1 were kept; if the replacement is "
            "intended, remove the target's copy of project 45 (README: Removing a project's copy "
            "from a target), which is all a run from this source would do");
  EXPECT_TRUE(hasLine(r, "  Deleted 1 stream messages")) << r.Stderr;
  EXPECT_EQ(target().dumpTables(), before);

  // A project that only the source holds, or neither, runs as before.
  EXPECT_EQ(migrate(42).ExitCode, 0);
  EXPECT_EQ(migrate(46).ExitCode, 0);
}

// A parent of project 42 whose three date-time columns hold `when` (SQL expressions).
std::string parentAt(const std::string& id, const std::string& when) {
  return insertRow("m_stream_messages", {{"id", id},
                                         {"uid", "501"},
                                         {"project_id", "42"},
                                         {"message_timestamp", when},
                                         {"received_at", when},
                                         {"created_at", when}});
}

std::string side(Side s, const std::string& database) {
  return server(s)->User + "@" + server(s)->Host + ":" + std::to_string(server(s)->Port) + "/" +
         database;
}

// Production given as -target and a staging copy as -source: the clean-up would replace the newer
// rows with the older copy, new ids and all.
TEST_F(Safety, ATargetWithNewerMessagesThanTheSourceIsRefusedBeforeAnythingIsDeleted) {
  source().exec(parentAt("7", "'2024-05-01 08:00:00.250000'"));
  target().exec(parentAt("70", "'2024-05-01 08:00:00'") + ";" +
                parentAt("71", "'2024-06-01 10:00:00.500000'"));
  const std::string before = target().dumpTables();
  RunResult r = migrate(42);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(r.Lines,
            std::vector<std::string>{
                "Refusing to replace project 42: the target " + side(Side::Target, Database) +
                " holds messages newer than any the source " + side(Side::Source, Database) +
                " would copy (message_timestamp 2024-06-01 10:00:00.500000 against 2024-05-01 "
                "08:00:00.250000); -source and -target may be swapped. Nothing was deleted. If the "
                "replacement is intended, remove the target's copy of project 42 first (README: "
                "Removing a project's copy from a target) and run again"})
      << r.Stderr;
  EXPECT_EQ(r.Stderr.find(server(Side::Target)->Password), std::string::npos);
  EXPECT_EQ(target().dumpTables(), before);

  // The other way round the run copies, and a re-run of it too: its copy is no newer than the
  // source (the microseconds are cut), so it is replaced.
  const std::vector<std::string> swapped = {"-source", dsn(Side::Target), "-target",
                                            dsn(Side::Source)};
  for (int run = 0; run < 2; ++run) {
    r = migrate(42, swapped);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(source().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 2u);
  }
}

struct NewestCase {
  const char* Name;
  std::string Source;  // seeds of project 42
  std::string Target;
  bool Copies = true;  // false: the run fails later, for a reason of its own
};

// A target no later than the source in every column must not be refused: the run replaces the
// target's copy. (A source of zero dates or NULLs, and a target later in one column only, are
// refused: see the swap guard's tests.)
TEST_F(Safety, TargetsThatHoldNothingNewerAreReplaced) {
  source().allowNulls();
  target().allowNulls();
  const NewestCase cases[] = {
      {"equal newest", parentAt("7", "'2024-06-01 10:00:00'"),
       parentAt("70", "'2024-06-01 10:00:00'")},
      {"target empty", parentAt("7", "'2024-06-01 10:00:00'"), ""},
      {"source empty, the rule of the empty source decides", "",
       parentAt("70", "'2024-06-01 10:00:00'"), false},
      {"NULL dates in the target", parentAt("7", "'2024-06-01 10:00:00'"), parentAt("70", "NULL")},
  };
  for (const NewestCase& c : cases) {
    SCOPED_TRACE(c.Name);
    source().exec("DELETE FROM m_stream_messages");
    target().exec("DELETE FROM m_stream_messages");
    source().exec("SET SESSION sql_mode = ''");
    target().exec("SET SESSION sql_mode = ''");
    if (!c.Source.empty()) source().exec(c.Source);
    if (!c.Target.empty()) target().exec(c.Target);
    RunResult r = migrate(42);
    for (const std::string& line : r.Lines) {
      EXPECT_FALSE(line.starts_with("Refusing to replace")) << line;
    }
    if (!c.Copies) continue;
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 1u);
  }
}

struct ChangedValueCase {
  const char* Name;
  const char* Alter;  // run on the target
  const char* Seed;   // run on the source after kProject
  std::string Failure;
};

class ChangedValues : public ServerTest, public testing::WithParamInterface<std::string> {};

TEST_P(ChangedValues, FailTheStepInATargetWithoutStrictMode) {
  // Each target column passes the check of definitions: a narrower number, a shorter text or
  // another character set can still change a value, and then raises a condition.
  const ChangedValueCase cases[] = {
      {"clamped uid", "ALTER TABLE m_stream_messages MODIFY uid INT",
       "UPDATE m_stream_messages SET uid = 5000000000 WHERE id = 7",
       "failed to migrate stream messages: the target changed the copy of m_stream_messages id 7: "
       "Warning 1264: Out of range value for column 'uid' at row 1"},
      {"truncated text", "ALTER TABLE m_context_messages MODIFY content VARCHAR(5)", "",
       "failed to migrate context messages: the target changed the copy of m_context_messages id "
       "50: Warning 1265: Data truncated for column 'content' at row 1"},
      {"characters the target's set lacks",
       "ALTER TABLE m_task_messages MODIFY content LONGTEXT CHARACTER SET latin1",
       "UPDATE m_task_messages SET content = '\xE6\x97\xA5'",
       "failed to migrate task messages: the target changed the copy of m_task_messages id 70: "
       "Warning 1366: Incorrect string value: '\\xE6\\x97\\xA5' for column `DB`.`m_task_messages`."
       "`content` at row 1"},
      {"clamped show", "ALTER TABLE m_task_messages MODIFY `show` TINYINT UNSIGNED",
       "UPDATE m_task_messages SET `show` = -1",
       "failed to migrate task messages: the target changed the copy of m_task_messages id 70: "
       "Warning 1264: Out of range value for column 'show' at row 1"},
  };
  for (const ChangedValueCase& c : cases) {
    SCOPED_TRACE(c.Name);
    source().resetTables();
    target().resetTables();
    source().exec(kProject);
    if (*c.Seed != '\0') source().exec(c.Seed);
    target().exec(kEarlierCopy);
    target().exec(c.Alter);
    const std::string before = target().dumpTables();
    RunResult r = migrate(42, {}, kDefaultParams, GetParam() + "&sql_mode=%27%27");
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    ASSERT_FALSE(r.Lines.empty());
    std::string failure = c.Failure;
    if (auto at = failure.find("`DB`"); at != std::string::npos) {
      failure.replace(at, 4, "`" + Database + "`");
    }
    EXPECT_EQ(r.Lines.back(), "Migration failed: " + failure);
    EXPECT_EQ(target().dumpTables(), before);
  }

  // A condition counted but not listed (max_error_count=0 in the target's string) fails too.
  source().resetTables();
  target().resetTables();
  source().exec(kProject);
  source().exec("UPDATE m_stream_messages SET type = 'longer'");
  target().exec(kEarlierCopy);
  target().exec("ALTER TABLE m_stream_messages MODIFY type VARCHAR(4)");
  const std::string before = target().dumpTables();
  RunResult unlisted =
      migrate(42, {}, kDefaultParams, GetParam() + "&sql_mode=%27%27&max_error_count=0");
  EXPECT_EQ(unlisted.ExitCode, 1) << unlisted.Stderr;
  ASSERT_FALSE(unlisted.Lines.empty());
  EXPECT_EQ(unlisted.Lines.back(),
            "Migration failed: failed to migrate stream messages: the target listed 0 of the 1 "
            "conditions it counted for the copy of m_stream_messages id 7 (is max_error_count "
            "lower?), so a changed value could pass unseen");
  EXPECT_EQ(target().dumpTables(), before);

  // A note that trailing blanks were cut tells of a changed value as a warning does.
  source().resetTables();
  target().resetTables();
  source().exec(kProject);
  source().exec("UPDATE m_task_messages SET sender_id = 'abc   '");
  target().exec(kEarlierCopy);
  target().exec("ALTER TABLE m_task_messages MODIFY sender_id VARCHAR(3)");
  const std::string beforeNote = target().dumpTables();
  RunResult r = migrate(42, {}, kDefaultParams, GetParam() + "&sql_mode=%27%27");
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to migrate task messages: the target changed the copy of "
            "m_task_messages id 70: Note 1265: Data truncated for column 'sender_id' at row 1");
  EXPECT_EQ(target().dumpTables(), beforeNote);
}

INSTANTIATE_TEST_SUITE_P(Protocols, ChangedValues, testing::Values(kBinary, kText),
                         [](const auto& info) { return info.index == 0 ? "binary" : "text"; });

TEST_F(Safety, ATargetWhoseIdASequenceFillsIsRefusedBeforeAnyTransaction) {
  source().exec(kProject);
  target().exec(kEarlierCopy);
  target().exec(
      "CREATE SEQUENCE message_ids START WITH 1000; ALTER TABLE m_stream_messages MODIFY id "
      "BIGINT UNSIGNED NOT NULL DEFAULT NEXTVAL(message_ids)");
  const std::string before = target().dumpTables();
  RunResult r = migrate(42);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(r.Lines,
            std::vector<std::string>{
                "Target column m_stream_messages.id is not the table's AUTO_INCREMENT "
                "column (no column is), so the insert ids the copy maps its rows by "
                "would not be the new rows' ids; make id the AUTO_INCREMENT column"})
      << r.Stderr;
  EXPECT_EQ(target().dumpTables(), before);
}

// The checks find id AUTO_INCREMENT; the table changes before the copy (the target's first
// statement is held meanwhile) so that a trigger fills id and no insert id is reported: the
// run must fail rather than point the children at parent 0.
TEST_F(Safety, AnIdThatStopsBeingAutoIncrementAfterTheChecksFailsTheRun) {
  source().exec(kProject);
  target().exec(kEarlierCopy);
  FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "START TRANSACTION",
                 .Do = FaultRule::Action::Delay,
                 .Delay = std::chrono::milliseconds(3000)});
  BackgroundRun run({"-project", "42", "-source", dsn(Side::Source), "-target",
                     dsn(Side::Target, kDefaultParams, proxy.port())});
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       proxy.firedCount() == 0 && run.running() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(proxy.firedCount(), 1u) << "the run never reached its transactions";
  target().exec(
      "CREATE SEQUENCE message_ids START WITH 1000; ALTER TABLE m_stream_messages MODIFY id "
      "BIGINT UNSIGNED NOT NULL; CREATE TRIGGER fill_id BEFORE INSERT ON m_stream_messages FOR "
      "EACH ROW SET NEW.id = NEXTVAL(message_ids)");
  const std::string before = target().dumpTables();
  RunResult r = run.wait();
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to migrate stream messages: the target reported no new id "
            "for the copy of stream message id 7 (is its id filled by a trigger or a sequence "
            "instead of AUTO_INCREMENT?)");
  EXPECT_EQ(target().dumpTables(), before);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE id >= 1000"), 0u);
}

TEST_F(Safety, AQuotedValueCannotForgeALogLine) {
  // The duplicate-key error quotes the row's own value, control characters and all.
  const std::string forged =
      "CONCAT('g', CHAR(10), '2026/01/01 00:00:00 Migration completed successfully!', CHAR(13), "
      "CHAR(27), '[2K')";
  source().exec(kProject);
  source().exec("UPDATE m_stream_messages SET agent_gen_message_id = " + forged + " WHERE id = 7");
  target().exec(kEarlierCopy);
  target().exec("ALTER TABLE m_stream_messages ADD UNIQUE KEY gen (agent_gen_message_id)");
  target().exec("UPDATE m_stream_messages SET agent_gen_message_id = " + forged +
                " WHERE id = 102");
  RunResult r = migrate(42);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  for (const std::string& line : r.Lines) EXPECT_FALSE(line.starts_with("!")) << r.Stderr;
  EXPECT_EQ(r.Stderr.find('\r'), std::string::npos);
  ASSERT_FALSE(r.Lines.empty());
  // The server writes the escape as \001B itself; the line feed and carriage return it sends raw.
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to migrate stream messages: Error 1062 (23000): Duplicate "
            "entry 'g\\n2026/01/01 00:00:00 Migration completed successfully!\\r\\001B[2K' for "
            "key 'gen'");
}

TEST_F(Safety, ClosedStandardStreamsKeepTheLogOutOfTheConnections) {
  source().exec(kProject);
  const std::vector<std::string> args = {
      MIGRATE_BINARY, "-project", "42", "-source", dsn(Side::Source), "-target", dsn(Side::Target)};
  for (int closed : {2, 0}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    target().resetTables();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::close(closed);
      if (closed == 0) ::close(2);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents"), 1u);
  }
}

TEST_F(Safety, ValuesTheClientCannotHoldAreRefusedBeforeConnecting) {
  struct Case {
    std::string Params;
    std::string Database;
    std::string Line;
  };
  const Case cases[] = {
      {kDefaultParams + "&readTimeout=4294968s", Database,
       "Failed to connect to source database: invalid readTimeout value 4294968s: longer than "
       "the client can hold (2147483s at most)"},
      {kDefaultParams, Database + "%00_other",
       "Failed to connect to source database: invalid dbname \"" + Database +
           "%00_other\": a NUL byte (%00) cannot be sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Line);
    RunResult r = runTool({"-project", "42", "-source",
                           testsupport::dsn(Side::Source, c.Params, std::nullopt, c.Database),
                           "-target", dsn(Side::Target)});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Lines, std::vector<std::string>{c.Line});
  }
}

}  // namespace
}  // namespace testsupport
