/*
 * Starts the migration tool as a separate process and checks what an operator can observe: exit
 * code, standard output, log lines and the commands that reach the two database servers. The
 * command-line tests use bad arguments or an address that refuses connections, so they need no
 * database. The fixture-based tests seed source() and target(), run the tool through migrate or
 * runTool, and compare the RunResult. The last group places a FaultProxy before each server and
 * compares the recorded commands, reduced by heads(), with expected lists. Those lists are built
 * from SQL constants that must match the tool's statements letter for letter.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

class RunSequence : public ServerTest {};

// A project the source does not hold (a typo, the wrong source) still succeeds, as scripts
// looping over projects expect, but says after step 1 that nothing was copied.
TEST_F(RunSequence, EmptyProjectLogsEveryStepWarnsAndSucceeds) {
  // Nothing is seeded for 777, so the clean-up and all four steps meet zero rows, and each must
  // still log its line.
  RunResult r = migrate(777);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  // The whole log is compared as one string, so an added, missing or reordered line fails the
  // test. The match is exact, which is why the summary's times are masked first.
  EXPECT_EQ(joinLines(maskSummaryTimes(r.Lines)),
            "Starting migration for project_id=777\n" + sidesLine() +
                "\n"
                "Step 0: Cleaning existing data in target database...\n"
                "  No existing data found for this project in target database\n"
                "  Existing data cleaned\n"
                "Step 1: Migrating m_stream_messages...\n"
                "  Migrated 0 stream messages\n"
                "Warning: the source holds no stream messages of project 777; nothing was copied\n"
                "Step 2: Migrating m_stream_contents...\n"
                "  Migrated 0 stream contents\n"
                "Step 3: Migrating m_context_messages...\n"
                "  Migrated 0 context messages\n"
                "Step 4: Migrating m_task_messages...\n"
                "  Migrated 0 task messages\n" +
                summaryLine(0, 0, 0, 0) +
                "\n"
                "Migration completed successfully!\n");
}

}  // namespace
}  // namespace testsupport

namespace testsupport {
namespace {

const std::string kUsage =
    "Usage: migrate-messages -project <project_id> [-uid <new_uid>] [-source <dsn>] [-target "
    "<dsn>]\n\nExample:\n  migrate-messages -project 123\n  migrate-messages -project 123 -uid "
    "456\n";

// An address where nothing listens, so a connection is refused at once.
const std::string kNowhere = "u:p@tcp(127.0.0.1:1)/d";

TEST(CommandLine, WithoutProjectPrintsUsageAndConnectsNowhere) {
  // A project of 0 counts as not given. In the third case the options end at "extra", and the
  // words behind it carry no dash, so they are ignored and no project is set. With a dash,
  // "-project" behind a stray word would be refused with exit code 2 instead.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"-project", "0"}, {"extra", "project", "5"}, {"-source", kNowhere}}) {
    RunResult r = runTool(args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Stdout, kUsage);
    EXPECT_EQ(r.Stderr, "");
  }
}

// Help wins over a valid -project 5: the run ends with 0 and logs no migration. Unlike the usage
// text for a missing project, which goes to standard output, this text goes to standard error.
TEST(CommandLine, HelpGoesToStandardErrorAlone) {
  for (const char* flag : {"-h", "-help", "--h", "--help"}) {
    RunResult r = runTool({"-project", "5", flag});
    EXPECT_EQ(r.ExitCode, 0) << flag;
    EXPECT_EQ(r.Stdout, "");
    // Only the beginning is compared, so options listed after -project can change without breaking
    // the test.
    EXPECT_TRUE(
        r.Stderr.starts_with(std::string("Usage of ") + MIGRATE_BINARY + ":\n  -project uint\n"))
        << r.Stderr;
  }
}

TEST(CommandLine, OptionErrorsPrintMessageThenHelpAndExitTwo) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Numbers are parsed with base prefixes: "09" is taken as octal, where 9 is no digit, hence a
  // parse error. 18446744073709551616 is 2^64, one more than an unsigned 64-bit number holds, so
  // it is well formed but out of range. "-5" is consumed as the value of -project rather than read
  // as another option, and a final -project has no word left to take.
  for (const Case& c : std::vector<Case>{
           {{"-project", "09"}, "invalid value \"09\" for flag -project: parse error"},
           {{"-project", "-5"}, "invalid value \"-5\" for flag -project: parse error"},
           {{"-uid=18446744073709551616"},
            "invalid value \"18446744073709551616\" for flag -uid: value out of range"},
           {{"-project"}, "flag needs an argument: -project"},
           {{"-Project", "5"}, "flag provided but not defined: -Project"},
           {{"---project", "5"}, "bad flag syntax: ---project"},
       }) {
    RunResult r = runTool(c.Args);
    EXPECT_EQ(r.ExitCode, 2) << c.Message;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_TRUE(r.Stderr.starts_with(c.Message + "\nUsage of ")) << r.Stderr;
  }
}

TEST(CommandLine, ConnectionStringsAreCheckedBeforeAnyConnection) {
  // The target string is parsed before the unreachable source is pinged.
  RunResult r = runTool({"-project", "5", "-source", kNowhere, "-target", "nodb"});
  EXPECT_EQ(r.ExitCode, 1);
  // "nodb" contains no slash at all. Had the source been pinged first, the line would be a ping
  // failure of the source instead.
  EXPECT_EQ(joinLines(r.Lines),
            "Failed to connect to target database: invalid DSN: missing the slash separating the "
            "database name\n");
  // Here the slash is present but the parenthesis after tcp is never closed, so a different parse
  // error is expected. The target string is well formed, which leaves the source as the sole
  // cause.
  r = runTool({"-project", "5", "-source", "u@tcp(h:1/d", "-target", kNowhere});
  EXPECT_EQ(joinLines(r.Lines),
            "Failed to connect to source database: invalid DSN: network address not terminated "
            "(missing closing brace)\n");
}

class Ping : public ServerTest {};

TEST_F(Ping, FailuresAreFatalInOrderSourceFirst) {
  ServerInfo s = *server(Side::Source);
  const std::string wrongPassword =
      s.User + ":wrong@tcp(127.0.0.1:" + std::to_string(s.Port) + ")/" + Database;
  // This points at the source's server although it is used as a target below. The address and
  // login work there, so the schema name is the one thing that can fail.
  const std::string unknownSchema =
      s.User + ":" + s.Password + "@tcp(127.0.0.1:" + std::to_string(s.Port) + ")/no_such_db";
  struct Case {
    std::string Source, Target, Line;
  };
  // In the first case both sides are unreachable and the source must be the one reported, which
  // fixes the order. The next case has a working source, so the run gets as far as the target. The
  // connection failures are matched by prefix alone, while the server's own errors are matched
  // with number and state.
  for (const Case& c : std::vector<Case>{
           {kNowhere, kNowhere, "Failed to ping source database: "},
           {dsn(Side::Source), kNowhere, "Failed to ping target database: "},
           {wrongPassword, dsn(Side::Target),
            "Failed to ping source database: Error 1045 (28000): Access denied for user"},
           {dsn(Side::Source), unknownSchema,
            "Failed to ping target database: Error 1049 (42000): Unknown database 'no_such_db'"},
       }) {
    RunResult r = runTool({"-project", "5", "-source", c.Source, "-target", c.Target});
    EXPECT_EQ(r.ExitCode, 1);
    // Exactly one line means that the run stops at the first failing side and does not go on to
    // report the other.
    ASSERT_EQ(r.Lines.size(), 1u) << r.Stderr;
    EXPECT_TRUE(r.Lines[0].starts_with(c.Line)) << r.Lines[0];
    // The connection strings passed in hold the password, so an error that echoed one of them
    // would be caught here.
    EXPECT_EQ(r.Stderr.find(s.Password), std::string::npos);
  }
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 0u);
}

TEST_F(Ping, StrayWordOrDoubleDashEndsTheOptions) {
  // What follows is ignored when it is no option of the tool.
  for (const char* stop : {"extra", "--"}) {
    // The words after the stop have no effect: "uid" has no dash, and -h no longer asks for help,
    // so the migration starts and exits with 0.
    RunResult r = runTool({"-project", "5", "-source", dsn(Side::Source), "-target",
                           dsn(Side::Target), stop, "uid", "7", "-h"});
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(r.Lines.front(), "Starting migration for project_id=5");
    EXPECT_EQ(r.Lines.at(2), "Step 0: Cleaning existing data in target database...");
  }
  // The project is given twice, 6 by migrate and 8 here, and 8 must win. A uid of 0 must add no
  // line to the log's head, so step 0 stays at index 2.
  RunResult r = migrate(6, {"-uid", "0", "-project", "8"});
  EXPECT_EQ(r.Lines.front(), "Starting migration for project_id=8");
  EXPECT_EQ(r.Lines.at(2), "Step 0: Cleaning existing data in target database...");
}

// An option behind the end of the options would silently run on a default (a -target: the
// built-in target); it is refused before any connection, and the refusal names it.
TEST_F(Ping, AnOptionBehindAStrayWordIsRefused) {
  struct Case {
    std::vector<std::string> Args;
    std::string Message;
  };
  // Both cases end with a real option behind the end of the options, once after a stray word and
  // once after "--", and the message differs accordingly. Exit code 2 puts this with the option
  // errors, not with the connection failures, which exit with 1.
  for (const Case& c : std::vector<Case>{
           {{"-project", "5", "-source", dsn(Side::Source), "extra", "-target", dsn(Side::Target)},
            "-target would be ignored: the options end at \"extra\", which is not an option"},
           {{"-project", "5", "-source", dsn(Side::Source), "-target", dsn(Side::Target), "--",
             "-uid", "7"},
            "-uid would be ignored: \"--\" ends the options"},
       }) {
    RunResult r = runTool(c.Args);
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_TRUE(r.Stderr.starts_with(c.Message + "\nUsage of ")) << r.Stderr;
    EXPECT_EQ(r.Stderr.find(server(Side::Source)->Password), std::string::npos);
  }
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 0u);
}

TEST_F(Ping, AFailingBuiltInDefaultSaysItWasTheDefault) {
  // The test relies on the built-in target address failing to answer or to accept the login where
  // the tests run. The working source is needed to get past the first ping.
  RunResult r = runTool({"-project", "5", "-source", dsn(Side::Source)});
  EXPECT_EQ(r.ExitCode, 1);
  ASSERT_EQ(r.Lines.size(), 1u) << r.Stderr;
  EXPECT_TRUE(r.Lines[0].starts_with("Failed to ping target database: ")) << r.Lines[0];
  EXPECT_TRUE(r.Lines[0].ends_with(" (no -target was given: this is the built-in default)"))
      << r.Lines[0];
  // The source is pinged first, so the unreachable target given here plays no part in the message.
  r = runTool({"-project", "5", "-target", kNowhere});
  ASSERT_EQ(r.Lines.size(), 1u) << r.Stderr;
  EXPECT_TRUE(r.Lines[0].starts_with("Failed to ping source database: ")) << r.Lines[0];
  EXPECT_TRUE(r.Lines[0].ends_with(" (no -source was given: this is the built-in default)"))
      << r.Lines[0];
  // A string given on the command line carries no such note.
  r = runTool({"-project", "5", "-source", kNowhere, "-target", kNowhere});
  ASSERT_EQ(r.Lines.size(), 1u) << r.Stderr;
  EXPECT_EQ(r.Lines[0].find("built-in default"), std::string::npos) << r.Lines[0];
}

TEST_F(Ping, LeadingZeroMakesANumberOctal) {
  // A leading 0 selects base 8, so "010" is 1 * 8 + 0 = 8; read as decimal it would log project
  // 10.
  RunResult r = migrate(6, {"-project", "010"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Lines.front(), "Starting migration for project_id=8");
}

}  // namespace
}  // namespace testsupport

namespace testsupport {
namespace {

// Each command's first line, with the lock's random name replaced by "LOCK".
std::vector<std::string> heads(const FaultProxy& proxy) {
  std::vector<std::string> out;
  for (std::string command : proxy.commandLog()) {
    // A command without a line break is kept whole, because find then returns npos. Statements
    // that the tool writes over several lines shrink to their first, such as "PREPARE SELECT
    // COUNT(*)", and the expected lists rely on that.
    command = command.substr(0, command.find('\n'));
    // The pattern includes the opening quote and the dot. The project lock's text,
    // 'migrate-messages ' with a blank, therefore does not match and stays as sent.
    if (auto at = command.find("'migrate-messages."); at != std::string::npos) {
      // The range runs from behind the opening quote up to the closing one, so both quotes stay:
      // RELEASE_LOCK('migrate-messages.ab') becomes RELEASE_LOCK('LOCK').
      command.replace(at + 1, command.find('\'', at + 1) - at - 1, "LOCK");
    }
    out.push_back(command);
  }
  return out;
}

// The session's settings, the cluster, and the tables' definitions, each information-schema
// table looked up by schema and name; on the target the cascading foreign keys (the database's
// own, then those of other databases) and the triggers come before the definitions.
const std::string kSession =
    "QUERY SELECT @@character_set_results, @@session.time_zone, @@system_time_zone, DATABASE(), "
    "@@lower_case_table_names, TIMEDIFF(NOW(), UTC_TIMESTAMP()), @@sql_select_limit, @@sql_mode, "
    "@@character_set_client, @@character_set_connection, @@sql_notes, @@log_bin, "
    "@@session.binlog_format";
const std::string kCluster = "QUERY SHOW STATUS LIKE 'wsrep_cluster_state_uuid'";
// Restricted to the rules CASCADE and SET NULL, by which deleting a parent row also deletes or
// changes rows that refer to it. Ordering by ORDINAL_POSITION last keeps the columns of a
// multi-column key together and in key order.
const std::string kForeignKeys =
    "QUERY SELECT r.CONSTRAINT_NAME, r.TABLE_NAME, r.REFERENCED_TABLE_NAME, r.DELETE_RULE, "
    "k.COLUMN_NAME, k.REFERENCED_COLUMN_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS r "
    "JOIN information_schema.KEY_COLUMN_USAGE k ON k.CONSTRAINT_NAME = r.CONSTRAINT_NAME AND "
    "k.TABLE_NAME = r.TABLE_NAME AND k.REFERENCED_TABLE_NAME IS NOT NULL WHERE "
    "r.CONSTRAINT_SCHEMA = DATABASE() AND k.TABLE_SCHEMA = DATABASE() AND "
    "r.UNIQUE_CONSTRAINT_SCHEMA = DATABASE() AND r.REFERENCED_TABLE_NAME IN "
    "('m_stream_messages', 'm_stream_contents', 'm_context_messages', 'm_task_messages') AND "
    "r.DELETE_RULE IN ('CASCADE', 'SET NULL') ORDER BY r.TABLE_NAME, r.CONSTRAINT_NAME, "
    "k.ORDINAL_POSITION";
// One statement covers the four tables, so their number adds no round trips. The LEFT JOIN keeps a
// table's columns even when its engine is NULL or unknown, as for a view. ORDER BY 1, 10 sorts by
// table name and then by column position.
const std::string kDefinitions =
    "QUERY "
    "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, c.COLUMN_TYPE, "
    "c.CHARACTER_SET_NAME, c.EXTRA, t.TABLE_NAME, c.ORDINAL_POSITION, c.IS_NULLABLE FROM "
    "information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = "
    "DATABASE() AND t.TABLE_NAME = 'm_stream_messages' LEFT JOIN information_schema.ENGINES e ON "
    "e.ENGINE = t.ENGINE WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME = 'm_stream_messages'"
    " UNION ALL "
    "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, c.COLUMN_TYPE, "
    "c.CHARACTER_SET_NAME, c.EXTRA, t.TABLE_NAME, c.ORDINAL_POSITION, c.IS_NULLABLE FROM "
    "information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = "
    "DATABASE() AND t.TABLE_NAME = 'm_stream_contents' LEFT JOIN information_schema.ENGINES e ON "
    "e.ENGINE = t.ENGINE WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME = 'm_stream_contents'"
    " UNION ALL "
    "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, c.COLUMN_TYPE, "
    "c.CHARACTER_SET_NAME, c.EXTRA, t.TABLE_NAME, c.ORDINAL_POSITION, c.IS_NULLABLE FROM "
    "information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = "
    "DATABASE() AND t.TABLE_NAME = 'm_context_messages' LEFT JOIN information_schema.ENGINES e ON "
    "e.ENGINE = t.ENGINE WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME = 'm_context_messages'"
    " UNION ALL "
    "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, c.COLUMN_TYPE, "
    "c.CHARACTER_SET_NAME, c.EXTRA, t.TABLE_NAME, c.ORDINAL_POSITION, c.IS_NULLABLE FROM "
    "information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = "
    "DATABASE() AND t.TABLE_NAME = 'm_task_messages' LEFT JOIN information_schema.ENGINES e ON "
    "e.ENGINE = t.ENGINE WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME = 'm_task_messages'"
    " ORDER BY 1, 10";
// Keys of other databases' tables into the four, from InnoDB's own dictionary, which names the
// tables "database/table".
std::string otherDatabaseKeys(const std::string& database) {
  std::string tables;
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    // The comma goes before each entry but the first. For a database "d" the list starts
    // 'd/m_stream_messages', 'd/m_stream_contents'.
    if (!tables.empty()) tables += ", ";
    tables += "'" + database + "/" + table + "'";
  }
  // In this SQL dialect & binds tighter than <>, unlike & and != in C++, so the condition tests
  // bits of f.TYPE without parentheses. BINARY makes the name comparison exact to the byte.
  return "QUERY SELECT f.ID, f.FOR_NAME, f.REF_NAME, f.TYPE, c.FOR_COL_NAME, c.REF_COL_NAME FROM "
         "information_schema.INNODB_SYS_FOREIGN f JOIN information_schema.INNODB_SYS_FOREIGN_COLS "
         "c ON c.ID = f.ID WHERE f.TYPE & 3 <> 0 AND BINARY f.REF_NAME IN (" +
         tables + ") ORDER BY f.ID, c.POS";
}
const std::string kTriggers =
    "QUERY SELECT EVENT_OBJECT_TABLE, TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION FROM "
    "information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = DATABASE() AND EVENT_OBJECT_TABLE "
    "IN ('m_stream_messages', 'm_stream_contents', 'm_context_messages', 'm_task_messages') ORDER "
    "BY EVENT_OBJECT_TABLE, ACTION_TIMING, EVENT_MANIPULATION, ACTION_ORDER";
// The source's checks in sending order. The target's list is spelled out separately, because its
// foreign-key and trigger queries come between the cluster and the definitions. The array copies
// the strings during static initialisation, which follows the order of definition, so it must stay
// below them.
const std::string kSourceChecks[] = {kSession, kCluster, kDefinitions};

// The newest date-times of the project's parents and their number, asked of the target and then
// the source.
const std::string kNewest =
    "QUERY SELECT MAX(CAST(message_timestamp AS DATETIME(6))), MAX(CAST(received_at AS "
    "DATETIME(6))), MAX(CAST(created_at AS DATETIME(6))), COUNT(*) FROM m_stream_messages WHERE "
    "project_id = 42";

// With TIMESTAMP columns and sessions at a named or SYSTEM zone: the first and last instant of
// each TIMESTAMP column of the project, the first read of the source transaction ...
std::string spanOf(const char* table, const char* where) {
  // NULLIF turns the 0 that a zero date yields into NULL, which MIN and MAX skip: from 0, 1000.5
  // and 2000.7 come l0 = 1000 and h0 = 2000. Without matching rows both are NULL, but the
  // aggregate still returns one row.
  return std::string(
             "(SELECT FLOOR(MIN(NULLIF(UNIX_TIMESTAMP(`created_at`), 0))) AS l0, "
             "FLOOR(MAX(NULLIF(UNIX_TIMESTAMP(`created_at`), 0))) AS h0 FROM ") +
         table + " WHERE " + where + ")";
}
// Each subquery returns exactly one row, so the CROSS JOIN gives one row of eight values even when
// some tables hold nothing for the project. The contents are selected through their parents'
// project.
const std::string kSpan =
    "PREPARE SELECT t0.l0, t0.h0, t1.l0, t1.h0, t2.l0, t2.h0, t3.l0, t3.h0 FROM " +
    spanOf("m_stream_messages", "project_id = ?") + " AS t0 CROSS JOIN " +
    spanOf("m_stream_contents",
           "main_message_id IN (SELECT id FROM m_stream_messages WHERE project_id = ?)") +
    " AS t1 CROSS JOIN " + spanOf("m_context_messages", "project_id = ?") + " AS t2 CROSS JOIN " +
    spanOf("m_task_messages", "project_id = ?") + " AS t3";
// ... and each session's offsets over that span, one column per sample.
const std::string kOffsets =
    "PREPARE SELECT TIMESTAMPDIFF(SECOND, ?, CONVERT_TZ(?, '+00:00', @@session.time_zone))";

class StatementRecord : public ServerTest {};

// What operators audit in the servers' logs: the read-only checks come after the pings and the
// same-database check, before the transactions, three statements on the source and six on the
// target however many rows; with TIMESTAMP columns read at the servers' own zones, the zones'
// offsets over the project's values are judged before step 0.
TEST_F(StatementRecord, ANormalRunSendsTheChecksBeforeItsTransactions) {
  // The expected lists below depend on these seeds: a parent and one content row, but no context
  // or task rows.
  source().exec(
      insertRow("m_stream_messages", {{"id", "7"}, {"uid", "501"}, {"project_id", "42"}}) + ";" +
      insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}));
  // This older row makes the target non-empty for the project, which brings in the newest-date
  // queries and one delete.
  target().exec(
      insertRow("m_stream_messages", {{"id", "9"}, {"uid", "501"}, {"project_id", "42"}}));
  FaultProxy sourceProxy(server(Side::Source)->Host, server(Side::Source)->Port);
  FaultProxy targetProxy(server(Side::Target)->Host, server(Side::Target)->Port);
  RunResult r =
      runTool({"-project", "42", "-source", dsn(Side::Source, kDefaultParams, sourceProxy.port()),
               "-target", dsn(Side::Target, kDefaultParams, targetProxy.port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;

  // The source takes a lock under a random name, and the target is asked who holds that name. Such
  // locks are server-wide, so a shared server is recognised even when the two addresses differ.
  std::vector<std::string> source = {
      "QUERY SET NAMES utf8mb4", "PING",
      "QUERY SELECT GET_LOCK('LOCK', 0), CONNECTION_ID(), DATABASE(), @@lower_case_table_names",
      "QUERY SELECT RELEASE_LOCK('LOCK')"};
  source.insert(source.end(), std::begin(kSourceChecks), std::end(kSourceChecks));
  // Asked only because the target holds rows of the project.
  source.push_back(kNewest);
  source.push_back("QUERY START TRANSACTION");
  // The four tables are counted together first, in the same transaction, for the progress shown
  // while they stream and before the target is touched.
  for (int table = 0; table < 4; ++table) {
    source.insert(source.end(), {"PREPARE SELECT COUNT(*)", "EXECUTE", "CLOSE"});
  }
  // kOffsets has a single column, so the seeded rows must lead to one sample. The target gets the
  // same query inside its own transaction.
  source.insert(source.end(), {kSpan, "EXECUTE", "CLOSE", kOffsets, "EXECUTE", "CLOSE"});
  // All four tables are read, although two hold no rows for the project.
  for (const char* table : {"SELECT id, uid, project_id, sender_id, sender_agent_type, type,",
                            "SELECT id, main_message_id, agent_gen_message_id, type, content,",
                            "SELECT id, main_message_id, ownership, uid, project_id, turn_id,",
                            "SELECT id, main_message_id, uid, project_id, sender_id, "
                            "sender_agent_type,"}) {
    source.insert(source.end(), {std::string("PREPARE ") + table, "EXECUTE", "CLOSE"});
  }
  source.insert(source.end(), {"QUERY COMMIT", "QUIT"});
  EXPECT_EQ(heads(sourceProxy), source);

  std::vector<std::string> target = {"QUERY SET NAMES utf8mb4", "PING",
                                     "QUERY SELECT IS_USED_LOCK('LOCK'), DATABASE()"};
  target.insert(target.end(), {kSession, kCluster, kForeignKeys, otherDatabaseKeys(Database),
                               kTriggers, kDefinitions});
  target.push_back(kNewest);
  // The target transaction reads committed, whatever the session's level, and the project's
  // lock is taken first and released after the commit; the children go by their ids.
  target.push_back("QUERY SET TRANSACTION ISOLATION LEVEL READ COMMITTED");
  target.push_back("QUERY START TRANSACTION");
  target.insert(target.end(), {kOffsets, "EXECUTE", "CLOSE"});
  // The one old parent, id 9, gives a single placeholder in the IN list and a single DELETE. The
  // child look-ups find nothing, so no child deletes follow. Inserts go to two tables because the
  // source holds rows in just those two. Another seeded row would change this list.
  for (const char* statement :
       {"SELECT GET_LOCK(LEFT(CONCAT('migrate-messages ', ?, ' ', DATABASE()), 64), "
        "@@innodb_lock_wait_timeout)",
        "SELECT id FROM m_stream_messages WHERE project_id = ? FOR UPDATE",
        "SELECT id FROM m_task_messages WHERE project_id = ?",
        "SELECT id FROM m_context_messages WHERE project_id = ?",
        "SELECT id FROM m_stream_contents WHERE main_message_id IN (?)",
        "DELETE FROM m_stream_messages WHERE id = ?", "INSERT INTO m_stream_messages",
        "INSERT INTO m_stream_contents"}) {
    target.insert(target.end(), {std::string("PREPARE ") + statement, "EXECUTE", "CLOSE"});
  }
  target.insert(target.end(),
                {"QUERY COMMIT",
                 "PREPARE SELECT RELEASE_LOCK(LEFT(CONCAT('migrate-messages ', ?, ' ', "
                 "DATABASE()), 64))",
                 "EXECUTE", "CLOSE", "QUIT"});
  EXPECT_EQ(heads(targetProxy), target);

  // No TIMESTAMP column, or two sessions at zones written as offsets: nothing is sent for the
  // zones.
  this->source().resetTables();
  // this-> is needed because the vectors source and target above hide the fixture's functions of
  // the same names.
  this->target().resetTables();
  this->source().exec(
      insertRow("m_stream_messages", {{"id", "7"}, {"uid", "501"}, {"project_id", "42"}}));
  // Percent-encoded, the value reads '+00:00', quotes included.
  const std::string utc = kDefaultParams + "&time_zone=%27%2B00:00%27";
  for (bool dateTimes : {true, false}) {
    SCOPED_TRACE(dateTimes ? "DATETIME columns" : "sessions at +00:00");
    if (dateTimes) {
      for (Db* db : {&this->source(), &this->target()}) {
        for (const char* table :
             {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
          db->exec(std::string("ALTER TABLE ") + table + " MODIFY created_at DATETIME NOT NULL");
        }
      }
    } else {
      // The first pass changed created_at to DATETIME. Resetting the tables undoes that, so in
      // this pass the sessions' zone is what keeps the queries away.
      this->source().resetTables();
      this->target().resetTables();
      this->source().exec(
          insertRow("m_stream_messages", {{"id", "7"}, {"uid", "501"}, {"project_id", "42"}}));
    }
    const std::string params = dateTimes ? kDefaultParams : utc;
    // New proxies for each pass keep the logs apart, so the commands of an earlier run cannot be
    // found here.
    FaultProxy sourceProxy(server(Side::Source)->Host, server(Side::Source)->Port);
    FaultProxy targetProxy(server(Side::Target)->Host, server(Side::Target)->Port);
    RunResult r =
        runTool({"-project", "42", "-source", dsn(Side::Source, params, sourceProxy.port()),
                 "-target", dsn(Side::Target, params, targetProxy.port())});
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    for (const std::vector<std::string>& commands : {heads(sourceProxy), heads(targetProxy)}) {
      // Absence is checked by the full text. The lists above show that the tool does send exactly
      // these texts when they are needed.
      EXPECT_EQ(std::find(commands.begin(), commands.end(), kSpan), commands.end());
      EXPECT_EQ(std::find(commands.begin(), commands.end(), kOffsets), commands.end());
    }
  }
}

// A target without the project holds nothing newer: the source is not asked for its newest.
TEST_F(StatementRecord, AnEmptyTargetAsksTheSourceNothingMore) {
  source().exec(
      insertRow("m_stream_messages", {{"id", "7"}, {"uid", "501"}, {"project_id", "42"}}));
  FaultProxy sourceProxy(server(Side::Source)->Host, server(Side::Source)->Port);
  FaultProxy targetProxy(server(Side::Target)->Host, server(Side::Target)->Port);
  RunResult r =
      runTool({"-project", "42", "-source", dsn(Side::Source, kDefaultParams, sourceProxy.port()),
               "-target", dsn(Side::Target, kDefaultParams, targetProxy.port())});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // The logs are stored in named vectors because the iterators that start() returns must belong to
  // the same container as the end() they are compared with.
  const std::vector<std::string> source = heads(sourceProxy);
  const std::vector<std::string> target = heads(targetProxy);
  auto start = [](const std::vector<std::string>& commands) {
    return std::find(commands.begin(), commands.end(), "QUERY START TRANSACTION");
  };
  // Both assertions must come before the arithmetic below, since stepping back from end() would
  // look at an unrelated command.
  ASSERT_NE(start(source), source.end());
  ASSERT_NE(start(target), target.end());
  // With the definitions directly before the transaction, there is no room for the newest-date
  // query on the source.
  EXPECT_EQ(*(start(source) - 1), kDefinitions);
  // Two steps back, because the isolation-level statement stands between this query and the
  // transaction on the target.
  EXPECT_EQ(*(start(target) - 2), kNewest);
}

}  // namespace
}  // namespace testsupport
