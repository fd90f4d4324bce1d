// Setups in which a run would reach beyond the project's rows, copy only part of it or move its
// instants, while every table and column looks right: the sessions' zones and row limits, a
// padding mode, the target's reading character set, remote engines, names that
// differ in case, and two runs at once. Each is refused before anything is deleted, and its sound
// neighbours still copy.
#include <gtest/gtest.h>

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

// Project 42: parents 7 and 8, created at the two instants that Europe/Berlin shows as 02:30 on
// 2024-10-27 (00:30 and 01:30 UTC), with a content, a context message and a task message.
const std::string kProject =
    insertRows("m_stream_messages",
               {{{"id", "7"},
                 {"project_id", "42"},
                 {"sender_id", "'text'"},
                 {"content", "'caf\xC3\xA9'"},
                 {"created_at", "FROM_UNIXTIME(1729989000)"}},
                {{"id", "8"}, {"project_id", "42"}, {"created_at", "FROM_UNIXTIME(1729992600)"}}}) +
    ";" + insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}) + ";" +
    insertRow("m_context_messages",
              {{"id", "50"}, {"main_message_id", "7"}, {"project_id", "42"}}) +
    ";" +
    insertRow("m_task_messages", {{"id", "70"}, {"main_message_id", "8"}, {"project_id", "42"}});

// An earlier copy of project 42 in the target, with a content, which a refused run must keep.
const std::string kEarlierCopy =
    insertRow("m_stream_messages", {{"id", "100"}, {"project_id", "42"}}) + ";" +
    insertRow("m_stream_contents", {{"id", "300"}, {"main_message_id", "100"}}) + ";" +
    insertRow("m_task_messages", {{"main_message_id", "100"}, {"project_id", "42"}});

const std::string kInstants =
    "SELECT GROUP_CONCAT(UNIX_TIMESTAMP(created_at) ORDER BY created_at) FROM m_stream_messages";

const std::string kOrphans =
    "SELECT COUNT(*) FROM m_stream_contents WHERE main_message_id NOT IN (SELECT id FROM "
    "m_stream_messages)";

std::string withParams(const std::string& extra) { return kDefaultParams + "&" + extra; }

class ReachChecks : public ServerTest {
 protected:
  void seed() {
    source().exec(kProject);
    target().exec(kEarlierCopy);
  }

  // Runs project 42 and expects the refusal `line` alone, with both databases as they were.
  void expectRefused(const std::string& line, const std::string& sourceParams = kDefaultParams,
                     const std::string& targetParams = kDefaultParams) {
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, {}, sourceParams, targetParams);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines, std::vector<std::string>{line}) << r.Stderr;
    EXPECT_EQ(source().dumpTables(), sourceBefore);
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }

  // Runs project 42 and expects the refusal `line` before step 0, inside the run's transactions
  // (whose first source read gives the span of the values judged), with both databases as they
  // were.
  void expectRefusedInRun(const std::string& line, const std::string& sourceParams,
                          const std::string& targetParams) {
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, {}, sourceParams, targetParams);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines, (std::vector<std::string>{
                           "Starting migration for project_id=42", sidesLine(),
                           "Run stopped before the target commit: nothing of it was committed; "
                           "the target holds what it held before the run",
                           "Migration failed: " + line}))
        << r.Stderr;
    EXPECT_EQ(source().dumpTables(), sourceBefore);
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }

  // Runs project 42 and expects one complete copy of it in the target.
  void expectCopied(const std::string& sourceParams = kDefaultParams,
                    const std::string& targetParams = kDefaultParams) {
    RunResult r = migrate(42, {}, sourceParams, targetParams);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 2u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents"), 1u);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages"), 1u);
    EXPECT_EQ(target().count(kOrphans), 0u);
    EXPECT_EQ(target().value(kInstants), "1729989000,1729992600");
  }
};

TEST_F(ReachChecks, TimestampsNeedOneFixedOffsetOnBothSides) {
  seed();
  // Both instants of the repeated hour would arrive as 02:30 and be stored as one.
  const std::string berlin = withParams("time_zone=%27Europe%2FBerlin%27");
  expectRefusedInRun(
      "Column m_stream_messages.created_at is TIMESTAMP on the source, and the source and target "
      "sessions' time zone (Europe/Berlin) is not one fixed offset, so instants an hour apart "
      "where its clocks go back would arrive as one; give both strings "
      "time_zone=%27%2B00%3A00%27",
      berlin, berlin);

  // One fixed offset on both sides, or the zone named UTC, which the server shows to be UTC.
  for (const std::string& zone :
       {withParams("time_zone=%27%2B01:00%27"), withParams("time_zone=%27UTC%27")}) {
    SCOPED_TRACE(zone);
    expectCopied(zone, zone);
  }
}

TEST_F(ReachChecks, ASystemZoneIsJudgedByTheOffsetItRunsAt) {
  REQUIRE_SERVERS_FOR(server(Side::Shifted), "the shifted test server");
  seed();
  auto shifted = freshDatabase(Side::Shifted, Database);
  shifted->exec(kEarlierCopy);
  const std::string before = shifted->dumpTables();
  auto run = [&](const std::string& targetParams) {
    return runTool({"-project", "42", "-source", dsn(Side::Source), "-target",
                    testsupport::dsn(Side::Shifted, targetParams, std::nullopt, Database)});
  };
  // Started with TZ=UTC-5, the server calls its zone UTC and stores every instant 5 h away.
  RunResult r = run(kDefaultParams);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: Column m_stream_messages.created_at is TIMESTAMP on the source, "
            "and the source session's time zone (SYSTEM, the server's UTC) and the target's "
            "(SYSTEM, the server's UTC, which runs at +05:00) are not at one offset (+00:00 and "
            "+05:00), so its instants would move; give both strings the same time_zone, for "
            "example time_zone=%27%2B00%3A00%27")
      << r.Stderr;
  EXPECT_EQ(shifted->dumpTables(), before);

  r = run(withParams("time_zone=%27%2B00:00%27"));
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(shifted->value(kInstants), "1729989000,1729992600");
}

TEST_F(ReachChecks, ARowLimitOnEitherSessionIsRefused) {
  seed();
  expectRefused(
      "The source session's sql_select_limit is 1, so each read of the copy would return at most "
      "1 rows; remove sql_select_limit from the source string and the source server's global "
      "settings (SET GLOBAL sql_select_limit = DEFAULT)",
      withParams("sql_select_limit=1"));
  expectRefused(
      "The target session's sql_select_limit is 1, so the clean-up would find at most 1 of the "
      "project's old rows; remove sql_select_limit from the target string and the target "
      "server's global settings (SET GLOBAL sql_select_limit = DEFAULT)",
      kDefaultParams, withParams("sql_select_limit=1"));
  // The unlimited default, spelled out.
  expectCopied(withParams("sql_select_limit=DEFAULT"), withParams("sql_select_limit=DEFAULT"));
}

TEST_F(ReachChecks, PaddedCharIsRefusedWhereTheTargetWouldKeepTheBlanks) {
  source().exec("ALTER TABLE m_stream_messages MODIFY sender_id CHAR(32)");
  seed();
  const std::string padding =
      withParams("sql_mode=CONCAT(@@sql_mode,%27,PAD_CHAR_TO_FULL_LENGTH%27)");
  expectRefused(
      "Source column m_stream_messages.sender_id is char(32) and the source session's sql_mode "
      "has PAD_CHAR_TO_FULL_LENGTH, so its values would arrive padded with blanks to the full "
      "length; remove PAD_CHAR_TO_FULL_LENGTH from the source session's sql_mode (the string's "
      "sql_mode or the server's global)",
      padding);

  // Without the mode the value arrives as it is; into CHAR the blanks go again on reading.
  expectCopied();
  EXPECT_EQ(target().value("SELECT CONCAT('[', sender_id, ']') FROM m_stream_messages WHERE "
                           "sender_id IS NOT NULL"),
            "[text]");
  target().exec("ALTER TABLE m_stream_messages MODIFY sender_id CHAR(32)");
  expectCopied(padding);
  EXPECT_EQ(target().value("SELECT CONCAT('[', sender_id, ']') FROM m_stream_messages WHERE "
                           "sender_id IS NOT NULL"),
            "[text]");
}

TEST_F(ReachChecks, TheTargetMustReadTheBytesInTheSetTheSourceSendsThem) {
  seed();
  // latin1 would read the two bytes of é as two characters and store them as four.
  expectRefused(
      "The target session's character_set_client is latin1 where the source session sends its "
      "values in utf8mb4 (character_set_results), so the target would store other characters "
      "than the source's; use charset=utf8mb4 in the target string",
      kDefaultParams, "charset=latin1&parseTime=True&loc=UTC");
  expectRefused(
      "The target session's character_set_connection is latin1 where the source session sends "
      "its values in utf8mb4 (character_set_results), so the target would store other "
      "characters than the source's; use charset=utf8mb4 in the target string",
      kDefaultParams, withParams("character_set_connection=latin1"));
  // With results as stored, the bytes are in each column's own set.
  expectRefused(
      "The target session's character_set_client is latin1 where the source session sends "
      "m_stream_messages.sender_id as stored, in utf8mb4, so the target would store other "
      "characters than the source's; use charset=utf8mb4 in the target string",
      "charset=binary&parseTime=True&loc=UTC", "charset=latin1&parseTime=True&loc=UTC");

  // A binary session on both sides hands the column's own bytes over unconverted.
  const std::string binary = "charset=binary&parseTime=True&loc=UTC";
  for (const std::string& targetParams : {kDefaultParams, binary}) {
    SCOPED_TRACE(targetParams);
    expectCopied(binary, targetParams);
    EXPECT_EQ(target().value("SELECT HEX(content) FROM m_stream_messages WHERE id = (SELECT "
                             "MIN(id) FROM m_stream_messages)"),
              "636166C3A9");
  }
}

TEST_F(ReachChecks, ATargetTableWhoseRowsLiveOnAnotherServerIsRefused) {
  seed();
  // FederatedX linked to the source's own table: the run would rewrite the source.
  ServerInfo s = *server(Side::Source);
  const std::string link = "fed_" + std::to_string(std::hash<std::string>{}(Database) % 1000000);
  target().exec("DROP SERVER IF EXISTS " + link);
  target().exec("CREATE SERVER " + link + " FOREIGN DATA WRAPPER mysql OPTIONS (HOST '" + s.Host +
                "', PORT " + std::to_string(s.Port) + ", USER '" + s.User + "', PASSWORD " +
                sqlText(s.Password) + ", DATABASE '" + Database + "')");
  std::string create = *source().rows("SHOW CREATE TABLE m_stream_messages").at(0).at(1);
  const std::string engine = "ENGINE=InnoDB";
  create.replace(create.find(engine), engine.size(),
                 "ENGINE=FEDERATED CONNECTION='" + link + "/m_stream_messages'");
  target().exec("DROP TABLE m_stream_messages");
  target().exec(create);
  expectRefused(
      "Target table m_stream_messages uses engine FEDERATED, which keeps its rows on another "
      "server, so the run would write that server's tables; name a target database that holds "
      "the table itself");
  target().exec("DROP TABLE m_stream_messages; DROP SERVER " + link);
}

TEST_F(ReachChecks, TableNamesAreComparedAsTheServerComparesThem) {
  seed();
  // Where case tells tables apart, the InnoDB table beside the MyISAM one is another table.
  ASSERT_EQ(target().value("SELECT @@lower_case_table_names"), "0");
  target().exec("ALTER TABLE m_task_messages ENGINE=MyISAM");
  target().exec("CREATE TABLE M_TASK_MESSAGES LIKE m_stream_messages");
  target().exec("ALTER TABLE M_TASK_MESSAGES ENGINE=InnoDB");
  expectRefused(
      "Target table m_task_messages uses engine MyISAM, which does not support transactions, so "
      "a failed run could not be rolled back; convert it (ALTER TABLE m_task_messages "
      "ENGINE=InnoDB)");
  target().exec("DROP TABLE M_TASK_MESSAGES; ALTER TABLE m_task_messages ENGINE=InnoDB");

  // Where the server folds names, the tables are found whatever case their statements used.
  REQUIRE_SERVERS_FOR(server(Side::Shifted), "the shifted test server");
  auto folding = freshDatabase(Side::Shifted, Database);
  folding->exec("ALTER TABLE M_TASK_MESSAGES ENGINE=MyISAM");
  const std::vector<std::string> args = {
      "-project",
      "42",
      "-source",
      dsn(Side::Source),
      "-target",
      testsupport::dsn(Side::Shifted, withParams("time_zone=%27%2B00:00%27"), std::nullopt,
                       Database)};
  RunResult r = runTool(args);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(r.Lines, std::vector<std::string>{
                         "Target table m_task_messages uses engine MyISAM, which does not support "
                         "transactions, so a failed run could not be rolled back; convert it "
                         "(ALTER TABLE m_task_messages ENGINE=InnoDB)"});
  folding->exec("ALTER TABLE M_TASK_MESSAGES ENGINE=InnoDB");
  r = runTool(args);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(folding->count("SELECT COUNT(*) FROM M_STREAM_MESSAGES"), 2u);
  EXPECT_EQ(folding->value(kInstants), "1729989000,1729992600");
}

TEST_F(ReachChecks, TwoRunsOfOneProjectLeaveOneCompleteCopy) {
  seed();
  // The first run's target commit is held while the second run reads the old parents: a
  // plain read would find the earlier copy's, and leave the first run's contents behind.
  FaultProxy first(server(Side::Target)->Host, server(Side::Target)->Port);
  first.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "COMMIT",
                 .Do = FaultRule::Action::Delay,
                 .Delay = 5s});
  FaultProxy second(server(Side::Target)->Host, server(Side::Target)->Port);
  BackgroundRun a({"-project", "42", "-source", dsn(Side::Source), "-target",
                   dsn(Side::Target, kDefaultParams, first.port())});
  auto logged = [](const FaultProxy& proxy, const std::string& head) {
    for (const std::string& command : proxy.commandLog()) {
      if (command.starts_with(head)) return true;
    }
    return false;
  };
  for (int i = 0; i < 500 && !logged(first, "QUERY COMMIT"); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(logged(first, "QUERY COMMIT"));
  BackgroundRun b({"-project", "42", "-source", dsn(Side::Source), "-target",
                   dsn(Side::Target, kDefaultParams, second.port())});
  // The second run waits at the project's lock, before it reads the old parents.
  const std::string idQuery = "PREPARE SELECT GET_LOCK(";
  for (int i = 0; i < 500 && !logged(second, idQuery); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(logged(second, idQuery));
  EXPECT_TRUE(a.running()) << "the first run ended before the second read the old parents";

  RunResult ra = a.wait();
  RunResult rb = b.wait();
  EXPECT_EQ(ra.ExitCode, 0) << ra.Stderr;
  EXPECT_EQ(rb.ExitCode, 0) << rb.Stderr;
  EXPECT_EQ(first.firedCount(), 1u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 2u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents"), 1u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages"), 1u);
  EXPECT_EQ(target().count(kOrphans), 0u);

  // A later run alone replaces that copy as any second run does.
  expectCopied();
}

// A definitions query that joins the information schema's tables on their columns makes the
// server read every database's tables; each lookup must be by schema and name.
TEST_F(ReachChecks, TheChecksLookUpOnlyTheFourTablesOfTheOneDatabase) {
  FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
  RunResult r = runTool({"-project", "42", "-source", dsn(Side::Source), "-target",
                         dsn(Side::Target, kDefaultParams, proxy.port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  size_t lookups = 0;
  for (const std::string& command : proxy.commandLog()) {
    if (!command.starts_with("QUERY SELECT") ||
        command.find("information_schema") == std::string::npos) {
      continue;
    }
    ++lookups;
    for (const Row& plan : target().rows("EXPLAIN " + command.substr(6))) {
      const std::string extra = plan.back().value_or("");
      EXPECT_EQ(extra.find("Scanned all databases"), std::string::npos) << command << "\n" << extra;
    }
  }
  // The definitions, the database's own keys, the keys of other databases, the triggers.
  EXPECT_EQ(lookups, 4u);
}

}  // namespace
}  // namespace testsupport
