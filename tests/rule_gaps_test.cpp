// Setups one column, key, name or signal away from those the other tests use, where a check
// that judged the wrong column, side or name would let a value change silently, or refuse a
// run that copies whole: each is refused with its line and both databases as they were, or
// copies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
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

using namespace std::chrono_literals;

// Project 42: parents 7 and 8, created in winter and in summer, with a content, a context
// message and a task message.
const std::string kProject =
    insertRows("m_stream_messages", {{{"id", "7"},
                                      {"uid", "501"},
                                      {"project_id", "42"},
                                      {"created_at", "'2024-01-15 10:00:00'"}},
                                     {{"id", "8"},
                                      {"uid", "501"},
                                      {"project_id", "42"},
                                      {"created_at", "'2024-07-15 10:00:00'"}}}) +
    ";" + insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}) + ";" +
    insertRow("m_context_messages",
              {{"id", "50"}, {"main_message_id", "7"}, {"uid", "501"}, {"project_id", "42"}}) +
    ";" +
    insertRow("m_task_messages",
              {{"id", "70"}, {"main_message_id", "8"}, {"uid", "501"}, {"project_id", "42"}});

// An earlier copy of project 42 in the target, which a refused run must leave in place.
const std::string kEarlierCopy =
    insertRow("m_stream_messages", {{"id", "100"}, {"uid", "501"}, {"project_id", "42"}}) + ";" +
    insertRow("m_task_messages",
              {{"main_message_id", "100"}, {"uid", "501"}, {"project_id", "42"}});

const std::string kOrphans =
    "SELECT COUNT(*) FROM m_stream_contents WHERE main_message_id NOT IN (SELECT id FROM "
    "m_stream_messages)";

std::string withParams(const std::string& extra) { return kDefaultParams + "&" + extra; }

class RuleGaps : public ServerTest {
 protected:
  void seed() {
    source().exec(kProject);
    target().exec(kEarlierCopy);
  }

  // Runs project 42 and expects one line that starts with `prefix` (the whole line when
  // `whole`), with both databases as they were.
  void expectRefused(const std::string& prefix, bool whole,
                     const std::vector<std::string>& extraArgs = {},
                     const std::string& sourceParams = kDefaultParams,
                     const std::string& targetParams = kDefaultParams) {
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, extraArgs, sourceParams, targetParams);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    ASSERT_FALSE(r.Lines.empty()) << r.Stderr;
    // A check decided before the run is its only line; one decided inside the transactions
    // (by the project's rows) is the run's failure line.
    std::string refusal = r.Lines.back();
    if (r.Lines.size() > 1) {
      for (const std::string lead : {"Migration failed: ", "failed to clean existing data: "}) {
        if (refusal.starts_with(lead)) refusal.erase(0, lead.size());
      }
    }
    if (whole) {
      EXPECT_EQ(refusal, prefix) << r.Stderr;
    } else {
      EXPECT_TRUE(refusal.starts_with(prefix)) << r.Stderr;
    }
    EXPECT_EQ(source().dumpTables(), sourceBefore);
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }

  // Runs project 42 and expects one complete copy of it in the target.
  void expectCopied(const std::vector<std::string>& extraArgs = {},
                    const std::string& sourceParams = kDefaultParams,
                    const std::string& targetParams = kDefaultParams) {
    RunResult r = migrate(42, extraArgs, sourceParams, targetParams);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 2u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_context_messages"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages"), 1u);
    EXPECT_EQ(target().count(kOrphans), 0u);
  }
};

TEST_F(RuleGaps, ATimestampOnTheTargetAloneMakesTheTargetsZoneMatter) {
  // The source holds date-times without a zone; the target's TIMESTAMP stores each as the
  // instant its session's zone makes of it, an hour apart in winter and in summer.
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    source().exec(std::string("ALTER TABLE ") + table + " MODIFY created_at DATETIME NOT NULL");
  }
  seed();
  const std::string berlin = withParams("time_zone=%27Europe%2FBerlin%27");
  expectRefused(
      "Column m_stream_messages.created_at is TIMESTAMP on the target, and the target session's "
      "time zone (Europe/Berlin) is not one fixed offset over the project's TIMESTAMP values "
      "(+01:00 at 2023-12-31 10:00:00 UTC, +02:00 at 2024-04-21 10:00:00 UTC), so values where "
      "its clocks change could move or merge; give the target string time_zone=%27%2B00%3A00%27",
      true, {}, kDefaultParams, berlin);

  const std::string utc = withParams("time_zone=%27%2B00:00%27");
  expectCopied({}, utc, utc);
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(UNIX_TIMESTAMP(created_at) ORDER BY created_at) "
                           "FROM m_stream_messages"),
            "1705312800,1721037600");
}

TEST_F(RuleGaps, DateTimesAtTheEndsOfTheYearsATimestampHoldsAreJudgedWithinThem) {
  // Berlin is at +01:00 all through January 1970 and January 2038. The 14 hours either side of
  // these digits reach past the instants a TIMESTAMP holds, where the server gives no offset.
  const std::string berlin = withParams("time_zone=%27Europe%2FBerlin%27");
  for (auto [digits, instant] : {std::pair{"'1970-01-01 11:00:00'", "36000"},
                                 std::pair{"'2038-01-19 01:00:00'", "2147472000"}}) {
    SCOPED_TRACE(digits);
    source().resetTables();
    target().resetTables();
    for (const char* table :
         {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
      source().exec(std::string("ALTER TABLE ") + table + " MODIFY created_at DATETIME NOT NULL");
    }
    // No earlier copy: a later one would stop the run at the swap guard.
    source().exec(kProject);
    for (const char* table :
         {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
      source().exec(std::string("UPDATE ") + table + " SET created_at = " + digits);
    }
    expectCopied({}, kDefaultParams, berlin);
    EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT UNIX_TIMESTAMP(created_at)) FROM "
                             "m_stream_messages"),
              std::string(instant));
  }
}

TEST_F(RuleGaps, ACascadingKeyFromATableNamedOnlyInAnotherCaseIsRefusedByItsName) {
  // Where case tells tables apart, M_STREAM_CONTENTS is not the contents the clean-up deletes:
  // its row under the old parent would go with it.
  ASSERT_EQ(target().value("SELECT @@lower_case_table_names"), "0");
  seed();
  target().exec(
      "CREATE TABLE M_STREAM_CONTENTS (id BIGINT UNSIGNED PRIMARY KEY, main_message_id BIGINT "
      "UNSIGNED NOT NULL, CONSTRAINT fk_upper FOREIGN KEY (main_message_id) REFERENCES "
      "m_stream_messages (id) ON DELETE CASCADE)");
  target().exec("INSERT INTO M_STREAM_CONTENTS VALUES (1, 100)");
  expectRefused(
      "Target table M_STREAM_CONTENTS has foreign key fk_upper ON DELETE CASCADE into "
      "m_stream_messages, so the clean-up's deletions would also delete 1 row of "
      "M_STREAM_CONTENTS that it never names; drop the key or make it ON DELETE RESTRICT",
      true);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM M_STREAM_CONTENTS"), 1u);
  // The same key with no row under the old parents reaches nothing: the run copies.
  target().exec("DELETE FROM M_STREAM_CONTENTS");
  expectCopied();
  target().exec("DROP TABLE M_STREAM_CONTENTS");
}

TEST_F(RuleGaps, ACascadingKeyFromTheContentsToAnotherUniqueColumnIsRefused) {
  // The key reaches contents by another value than their parent's id: deleting the old parent
  // deletes a content the clean-up never named.
  seed();
  target().exec(
      "ALTER TABLE m_stream_messages ADD alt BIGINT UNSIGNED NULL UNIQUE; UPDATE "
      "m_stream_messages SET alt = 555 WHERE id = 100");
  target().exec(insertRow("m_stream_contents", {{"id", "300"}, {"main_message_id", "555"}}));
  target().exec(
      "ALTER TABLE m_stream_contents ADD CONSTRAINT fk_alt FOREIGN KEY (main_message_id) "
      "REFERENCES m_stream_messages (alt) ON DELETE CASCADE");
  expectRefused(
      "Target table m_stream_contents has foreign key fk_alt ON DELETE CASCADE into "
      "m_stream_messages, so the clean-up's deletions would also delete 1 row of "
      "m_stream_contents that it never names; drop the key or make it ON DELETE RESTRICT",
      true);
}

TEST_F(RuleGaps, AColumnTheSourceLeavesNullDoesNotHideTheTargetsNewerOnes) {
  source().allowNulls();
  source().exec(insertRow("m_stream_messages", {{"id", "7"},
                                                {"project_id", "42"},
                                                {"message_timestamp", "'2024-05-01 08:00:00'"},
                                                {"received_at", "NULL"},
                                                {"created_at", "'2024-05-01 08:00:00'"}}));
  target().exec(insertRow("m_stream_messages", {{"id", "70"},
                                                {"project_id", "42"},
                                                {"message_timestamp", "'2024-06-01 10:00:00'"},
                                                {"received_at", "'2024-06-01 10:00:00'"},
                                                {"created_at", "'2024-06-01 10:00:00'"}}));
  const std::string before = target().dumpTables();
  RunResult r = migrate(42);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_EQ(r.Lines.size(), 1u) << r.Stderr;
  const ServerInfo t = *server(Side::Target);
  const ServerInfo s = *server(Side::Source);
  auto side = [this](const ServerInfo& i) {
    return i.User + "@" + i.Host + ":" + std::to_string(i.Port) + "/" + Database;
  };
  EXPECT_EQ(r.Lines.front(),
            "Refusing to replace project 42: the target " + side(t) +
                " holds messages newer than any the source " + side(s) +
                " would copy (message_timestamp 2024-06-01 10:00:00 against 2024-05-01 "
                "08:00:00); -source and -target may be swapped. Nothing was deleted. If the "
                "replacement is intended, remove the target's copy of project 42 first (README: "
                "Removing a project's copy from a target) and run again");
  EXPECT_EQ(target().dumpTables(), before);
}

TEST_F(RuleGaps, AMemberBehindAnyBlankTheServerSkipsIsReadAsANumber) {
  // Project 42 with the source's `type` an ENUM of `members` whose first member the parents
  // hold, and the target's of `targetType`.
  auto setUp = [&](const std::string& members, const std::string& targetType) {
    source().resetTables();
    target().resetTables();
    seed();
    source().exec("UPDATE m_stream_messages SET type = 'WEB'");
    source().exec("ALTER TABLE m_stream_messages MODIFY type ENUM(" + members + ") NOT NULL");
    source().exec("UPDATE m_stream_messages SET type = 1");
    target().exec("UPDATE m_stream_messages SET type = '1'");
    target().exec("ALTER TABLE m_stream_messages MODIFY type " + targetType + " NOT NULL");
  };
  // The server writes a newline or a carriage return in a member as \n or \r in COLUMN_TYPE,
  // a blank, a tab, a vertical tab or a form feed as it is; into INT it reads each member as 7
  // with no warning.
  for (const char* blank : {" ", "\t", "\\n", "\\r", "\v", "\f"}) {
    SCOPED_TRACE(blank);
    setUp(std::string("'") + blank + "7','WEB'", "INT");
    const std::string sourceType = *source().value(
        "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_NAME = 'm_stream_messages' AND COLUMN_NAME = 'type'");
    const std::string before = target().dumpTables();
    RunResult r = migrate(42);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    ASSERT_EQ(r.Lines.size(), 1u) << r.Stderr;
    EXPECT_TRUE(
        r.Lines.front().starts_with("Target column m_stream_messages.type is int(11) "
                                    "where the source's is enum("))
        << r.Lines.front();
    EXPECT_TRUE(r.Lines.front().ends_with(
        ": it reads a text as a number with no warning for forms such as '007', ' 7' or '7.5' "
        "(which become 7, 7 and 8); give it the source's definition or a wider one"))
        << r.Lines.front() << " for " << sourceType;
    EXPECT_EQ(target().dumpTables(), before);
  }
  // A member that is a number's text as the server writes it copies into INT; escaped members
  // copy into the same ENUM.
  setUp("'7','WEB'", "INT");
  expectCopied();
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT type) FROM m_stream_messages"), "7");
  setUp("'a\\n7','b\\\\c','WEB'", "ENUM('a\\n7','b\\\\c','WEB')");
  expectCopied();
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT HEX(type)) FROM m_stream_messages"),
            "610A37");
}

TEST_F(RuleGaps, AReplacementUidIsJudgedByItselfNotByTheSourceColumn) {
  // Three bytes of source uid fit a float; the replacement one past 2^24 does not.
  seed();
  source().exec("ALTER TABLE m_stream_messages MODIFY uid MEDIUMINT UNSIGNED NOT NULL");
  target().exec("ALTER TABLE m_stream_messages MODIFY uid FLOAT NOT NULL");
  expectRefused(
      "Target column m_stream_messages.uid is float where the source's is mediumint(8) unsigned: "
      "it rounds an integer beyond 16777216 to a float's 24 bits (16777217 becomes 16777216); "
      "give it the source's definition or a wider one",
      true, {"-uid", "16777217"});
  expectCopied({"-uid", "16777216"});
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT CAST(uid AS UNSIGNED)) FROM "
                           "m_stream_messages"),
            "16777216");
  expectCopied();
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT uid) FROM m_stream_messages"), "501");

  // A source uid of any size into YEAR is refused; one replacement year is stored as it is.
  source().exec("ALTER TABLE m_stream_messages MODIFY uid BIGINT UNSIGNED NOT NULL");
  target().resetTables();
  target().exec("ALTER TABLE m_stream_messages MODIFY uid YEAR NOT NULL");
  expectRefused(
      "Target column m_stream_messages.uid is year(4) where the source's is bigint(20) unsigned: "
      "it reads 1 to 99 as years with no warning (24 becomes 2024, 70 becomes 1970); give it the "
      "source's definition or a wider one",
      true);
  expectCopied({"-uid", "2024"});
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT uid) FROM m_stream_messages"), "2024");
}

TEST_F(RuleGaps, AFloatSourceUidThatTheReplacementStandsForNeverTravelsAsText) {
  seed();
  source().exec("ALTER TABLE m_stream_messages MODIFY uid FLOAT NOT NULL");
  const std::string text = withParams("interpolateParams=true");
  expectRefused(
      "Source column m_stream_messages.uid is float, which the source server sends rounded to "
      "six significant digits when rows travel as text (16777216 arrives as 16777200); drop "
      "interpolateParams from the source string",
      true, {}, text);
  expectCopied({"-uid", "9"}, text);
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(DISTINCT uid) FROM m_stream_messages"), "9");
}

TEST_F(RuleGaps, ANullFreeTextIntoANullableDateTimeStaysNull) {
  source().exec(
      insertRows("m_stream_messages",
                 {{{"id", "7"}, {"project_id", "42"}, {"sender_id", "NULL"}},
                  {{"id", "8"}, {"project_id", "42"}, {"sender_id", "'2024-05-06 07:08:09'"}}}) +
      ";" + insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}) + ";" +
      insertRow("m_context_messages",
                {{"id", "50"}, {"main_message_id", "7"}, {"project_id", "42"}}) +
      ";" +
      insertRow("m_task_messages", {{"id", "70"}, {"main_message_id", "8"}, {"project_id", "42"}}));
  target().exec("ALTER TABLE m_stream_messages MODIFY sender_id DATETIME NULL");
  expectCopied();
  EXPECT_EQ(target().rows("SELECT sender_id FROM m_stream_messages ORDER BY id"),
            (std::vector<Row>{{std::nullopt}, {"2024-05-06 07:08:09"}}));
}

TEST_F(RuleGaps, ParentIdsOfThreeBytesFitAFloatParentReference) {
  seed();
  target().exec(
      "ALTER TABLE m_stream_messages MODIFY id MEDIUMINT UNSIGNED NOT NULL AUTO_INCREMENT");
  for (const char* table : {"m_stream_contents", "m_context_messages", "m_task_messages"}) {
    target().exec(std::string("ALTER TABLE ") + table + " MODIFY main_message_id FLOAT NOT NULL");
  }
  expectCopied();
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages t JOIN m_stream_messages m ON "
                           "m.id = t.main_message_id AND m.project_id = t.project_id"),
            1u);
}

TEST_F(RuleGaps, SystemVersionedTargetTablesTakeTheCopy) {
  seed();
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    target().exec(std::string("ALTER TABLE ") + table + " ADD SYSTEM VERSIONING");
  }
  expectCopied();
  // The history keeps the earlier copy the run replaced.
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages FOR SYSTEM_TIME ALL WHERE id "
                           "= 100"),
            1u);
}

TEST_F(RuleGaps, ARunStartedWithHangUpIgnoredOutlivesAHangUp) {
  // nohup starts a process with SIGHUP ignored: a closed terminal must not end its run.
  seed();
  FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "START TRANSACTION",
                 .Do = FaultRule::Action::Delay,
                 .Delay = 1s});
  ::signal(SIGHUP, SIG_IGN);
  BackgroundRun run({"-project", "42", "-source", dsn(Side::Source), "-target",
                     dsn(Side::Target, kDefaultParams, proxy.port())});
  ::signal(SIGHUP, SIG_DFL);
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       proxy.firedCount() == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(proxy.firedCount(), 1u);
  run.kill(SIGHUP);
  RunResult r = run.wait();
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr.find("Interrupted by"), std::string::npos) << r.Stderr;
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 2u);
}

TEST_F(RuleGaps, TheProjectsLockIsFreeOnceTheTargetHasCommittedThoughTheSourceHasNot) {
  // The next run of the project waits for the target's commit, never for the source's.
  seed();
  FaultProxy proxy(server(Side::Source)->Host, server(Side::Source)->Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "COMMIT",
                 .Do = FaultRule::Action::Delay,
                 .Delay = 3s});
  BackgroundRun run({"-project", "42", "-source", dsn(Side::Source, kDefaultParams, proxy.port()),
                     "-target", dsn(Side::Target)});
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       proxy.firedCount() == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(proxy.firedCount(), 1u);
  EXPECT_EQ(target().value(
                "SELECT IS_FREE_LOCK(LEFT(CONCAT('migrate-messages ', 42, ' ', DATABASE()), 64))"),
            "1");
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 2u);
  RunResult r = run.wait();
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
}

TEST_F(RuleGaps, ASignalsLineWaitsForAReaderThatDrainsInTimeAndLeavesTheSharedFileBlocking) {
  seed();
  FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "START TRANSACTION",
                 .Do = FaultRule::Action::Delay,
                 .Delay = 30s});
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int readEnd = fds[0];
  const int writeEnd = fds[1];
  std::string binary = MIGRATE_BINARY;
  std::vector<std::string> args = {binary,
                                   "-project",
                                   "42",
                                   "-source",
                                   dsn(Side::Source),
                                   "-target",
                                   dsn(Side::Target, kDefaultParams, proxy.port())};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The tool's standard error is the test's own open file, not a copy of it.
    ::dup2(writeEnd, STDERR_FILENO);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       proxy.firedCount() == 0 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(proxy.firedCount(), 1u);
  // Every line before the signal's is in; then the pipe is filled through a file of its own.
  std::string log;
  char buf[4096];
  ASSERT_EQ(::fcntl(readEnd, F_SETFL, O_NONBLOCK), 0);
  for (ssize_t n; (n = ::read(readEnd, buf, sizeof buf)) > 0;) log.append(buf, size_t(n));
  const int filler =
      ::open(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  size_t filled = 0;
  for (ssize_t n; (n = ::write(filler, buf, sizeof buf)) > 0;) filled += size_t(n);
  for (ssize_t n; (n = ::write(filler, buf, 1)) > 0;) filled += size_t(n);
  ::close(filler);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // The reader comes back 30 ms after the signal and drains the pipe.
  std::this_thread::sleep_for(30ms);
  ASSERT_EQ(::fcntl(readEnd, F_SETFL, 0), 0);
  std::string rest;
  while (rest.size() < filled) {
    const ssize_t n = ::read(readEnd, buf, std::min(sizeof buf, filled - rest.size()));
    ASSERT_GT(n, 0);
    rest.append(buf, size_t(n));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The tool is gone; the file it shared with the test blocks as it did before.
  EXPECT_EQ(::fcntl(writeEnd, F_GETFL) & O_NONBLOCK, 0);
  ::close(writeEnd);
  for (ssize_t n; (n = ::read(readEnd, buf, sizeof buf)) > 0;) log.append(buf, size_t(n));
  ::close(readEnd);
  const std::vector<std::string> lines = logMessages(log);
  ASSERT_FALSE(lines.empty()) << log;
  EXPECT_EQ(lines.back(),
            "Interrupted by SIGTERM before the target commit: nothing was committed; both servers "
            "roll back the open transactions")
      << log;
}

}  // namespace
}  // namespace testsupport
