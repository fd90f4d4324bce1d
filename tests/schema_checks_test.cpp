// What a target or source can be that would make a run lose, change or misplace data while it
// reported success: each is refused after the pings, before any transaction, with one line that
// names the table and column, and both databases stay as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

// Project 42: parent 7 with a content, a context message and a task message.
const std::string kProject =
    insertRow("m_stream_messages", {{"id", "7"},
                                    {"uid", "501"},
                                    {"project_id", "42"},
                                    {"type", "'WEB'"},
                                    {"created_at", "'2024-05-06 07:08:11'"}}) +
    ";" + insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}) + ";" +
    insertRow("m_context_messages",
              {{"id", "50"}, {"main_message_id", "7"}, {"uid", "501"}, {"project_id", "42"}}) +
    ";" +
    insertRow("m_task_messages",
              {{"id", "70"}, {"main_message_id", "7"}, {"uid", "501"}, {"project_id", "42"}});

// An earlier copy of project 42 in the target, which a refused run must leave in place.
const std::string kEarlierCopy =
    insertRow("m_stream_messages", {{"id", "100"}, {"uid", "501"}, {"project_id", "42"}}) + ";" +
    insertRow("m_task_messages",
              {{"main_message_id", "100"}, {"uid", "501"}, {"project_id", "42"}});

const std::string kBinary = kDefaultParams;
const std::string kText = kDefaultParams + "&interpolateParams=true";

class SchemaChecks : public ServerTest {
 protected:
  void seed() {
    source().exec(kProject);
    target().exec(kEarlierCopy);
  }

  // Runs project 42 and expects the refusal `line` alone, with both databases as they were.
  void expectRefused(const std::string& line, const std::string& sourceParams = kDefaultParams,
                     const std::string& targetParams = kDefaultParams,
                     const std::vector<std::string>& extraArgs = {}) {
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, extraArgs, sourceParams, targetParams);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines, std::vector<std::string>{line}) << r.Stderr;
    EXPECT_EQ(source().dumpTables(), sourceBefore);
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }
};

TEST_F(SchemaChecks, RefusesATargetTableThatCannotRollBack) {
  // A NULL content fails step 2, after step 0 deleted the earlier copy and step 1 inserted.
  for (const char* engine : {"MyISAM", "Aria"}) {
    SCOPED_TRACE(engine);
    source().resetTables();
    target().resetTables();
    seed();
    source().exec(
        "ALTER TABLE m_stream_contents MODIFY content LONGTEXT NULL; UPDATE m_stream_contents SET "
        "content = NULL");
    target().exec(std::string("ALTER TABLE m_stream_messages ENGINE=") + engine);
    expectRefused(std::string("Target table m_stream_messages uses engine ") + engine +
                  ", which does not support transactions, so a failed run could not be rolled "
                  "back; convert it (ALTER TABLE m_stream_messages ENGINE=InnoDB)");
  }
}

TEST_F(SchemaChecks, RefusesATargetSchemaOfViewsOverTheSourcesTables) {
  // Updatable views on the source's server, in another schema: the same-database check sees two
  // databases, and the run would delete and re-insert the source's own rows through the views.
  source().exec(kProject);
  const std::string views = Database + "_views";
  source().exec("DROP DATABASE IF EXISTS `" + views + "`; CREATE DATABASE `" + views + "`");
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    source().exec("CREATE VIEW `" + views + "`." + table + " AS SELECT * FROM `" + Database + "`." +
                  table);
  }
  const std::string before = source().dumpTables();
  RunResult r =
      migrate(42, {"-target", testsupport::dsn(Side::Source, kDefaultParams, std::nullopt, views)});
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(r.Lines,
            std::vector<std::string>{
                "Target table m_stream_messages is a VIEW, not a base table, so the run "
                "would write the tables behind it; name a target database that holds "
                "the table itself"})
      << r.Stderr;
  EXPECT_EQ(source().dumpTables(), before);
  source().exec("DROP DATABASE `" + views + "`");
}

TEST_F(SchemaChecks, RefusesATargetWhoseIdIsNotTheAutoIncrementColumn) {
  // A trigger fills id while another column takes AUTO_INCREMENT: the insert id the copy maps
  // parents by is that column's, and every child would point at a parent that does not exist.
  seed();
  target().exec(
      "ALTER TABLE m_stream_messages MODIFY id BIGINT UNSIGNED NOT NULL, ADD seq BIGINT "
      "UNSIGNED NOT NULL AUTO_INCREMENT UNIQUE");
  target().exec(
      "CREATE TRIGGER fill_id BEFORE INSERT ON m_stream_messages FOR EACH ROW SET NEW.id = "
      "NEW.uid * 1000 + NEW.project_id");
  expectRefused(
      "Target column m_stream_messages.id is not the table's AUTO_INCREMENT column (seq is), so "
      "the insert ids the copy maps its rows by would not be the new rows' ids; make id the "
      "AUTO_INCREMENT column");
}

TEST_F(SchemaChecks, RefusesASourceSessionThatCannotCarryTheColumnsCharacters) {
  // The source server replaces what the session's set lacks with '?' while sending, and
  // raises no condition anywhere.
  seed();
  source().exec("UPDATE m_stream_messages SET content = 'smile \xF0\x9F\x98\x80 \xE6\x97\xA5'");
  for (const char* charset : {"utf8", "utf8mb3", "latin1"}) {
    SCOPED_TRACE(charset);
    const std::string params = std::string("charset=") + charset + "&parseTime=True&loc=UTC";
    const std::string shown = std::string(charset) == "latin1" ? "latin1" : "utf8mb3";
    expectRefused(
        "Source column m_stream_messages.sender_id stores utf8mb4, which the source "
        "session's character set " +
            shown +
            " cannot hold, so characters would arrive replaced; use charset=utf8mb4 "
            "in the source string",
        params, params);
  }

  // binary and the columns' own set carry every character.
  RunResult r = migrate(42, {}, "charset=binary&parseTime=True&loc=UTC");
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().value("SELECT HEX(content) FROM m_stream_messages"),
            source().value("SELECT HEX(content) FROM m_stream_messages"));
  source().resetTables();
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    source().exec(std::string("ALTER TABLE ") + table + " CONVERT TO CHARACTER SET latin1");
  }
  source().exec(kProject);
  source().exec("UPDATE m_stream_messages SET content = 'caf\xC3\xA9'");
  const std::string latin1 = "charset=latin1&parseTime=True&loc=UTC";
  r = migrate(42, {}, latin1, latin1);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().value("SELECT content FROM m_stream_messages"), "caf\xC3\xA9");
}

TEST_F(SchemaChecks, RefusesTimestampsBetweenSessionsOfZonesNotProvablyTheSame) {
  seed();
  const std::string utc = kDefaultParams + "&time_zone=%27%2B00:00%27";
  const std::string plusFive = kDefaultParams + "&time_zone=%27%2B05:00%27";
  // The text 07:08:11 read at +00:00 and stored at +05:00 would be another instant.
  expectRefused(
      "Column m_stream_messages.created_at is TIMESTAMP on the source, and the source session's "
      "time zone (+00:00) and the target's (+05:00) are not provably the same, so its instants "
      "could move; give both strings the same time_zone, for example "
      "time_zone=%27%2B00%3A00%27",
      utc, plusFive);

  // The same zone set on both, or one side's fixed offset equal to the other server's UTC.
  for (const auto& [sourceParams, targetParams] :
       {std::pair{plusFive, plusFive}, std::pair{utc, kDefaultParams}}) {
    RunResult r = migrate(42, {}, sourceParams, targetParams);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().value("SELECT UNIX_TIMESTAMP(created_at) FROM m_stream_messages"),
              source().value("SELECT UNIX_TIMESTAMP(created_at) FROM m_stream_messages"));
  }

  // DATETIME columns carry no zone: with no TIMESTAMP on either side the zones do not matter.
  for (Db* db : {&source(), &target()}) {
    for (const char* table :
         {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
      db->exec(std::string("ALTER TABLE ") + table + " MODIFY created_at DATETIME NULL");
    }
  }
  RunResult r = migrate(42, {}, utc, plusFive);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().value("SELECT created_at FROM m_stream_messages"), "2024-05-06 07:08:11");
}

TEST_F(SchemaChecks, ACheckThatCannotBeMadeEndsTheRunBeforeAnyTransaction) {
  seed();
  for (const char* statement :
       {"SHOW STATUS LIKE 'wsrep_cluster_state_uuid'", "SELECT c.TABLE_NAME, t.TABLE_TYPE"}) {
    SCOPED_TRACE(statement);
    FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
    proxy.addRule({.Match = FaultRule::Command::Query,
                   .Sql = statement,
                   .Prefix = true,
                   .Do = FaultRule::Action::Error,
                   .Message = "no access to the information schema"});
    const std::string before = target().dumpTables();
    RunResult r = runTool({"-project", "42", "-source", dsn(Side::Source), "-target",
                           dsn(Side::Target, kDefaultParams, proxy.port())});
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines, std::vector<std::string>{"Failed to check the source and target tables: "
                                                "target: Error 1105 (HY000): no access to the "
                                                "information schema"})
        << r.Stderr;
    EXPECT_EQ(proxy.firedCount(), 1u);
    for (const std::string& command : proxy.commandLog()) {
      EXPECT_NE(command, "QUERY START TRANSACTION");
    }
    EXPECT_EQ(target().dumpTables(), before);
  }
}

class ColumnDefinitions : public SchemaChecks, public testing::WithParamInterface<std::string> {};

TEST_P(ColumnDefinitions, RefuseATargetColumnThatCanChangeAValueSilently) {
  struct Case {
    const char* SourceAlter;  // run on the source, may be empty
    const char* TargetAlter;
    std::string Line;
  };
  auto refusal = [](const char* column, const char* target, const char* source, const char* why) {
    return std::string("Target column ") + column + " is " + target + " where the source's is " +
           source + ": " + why + "; give it the source's definition or a wider one";
  };
  const char* kOther = "it is another kind of type, into which values are converted";
  const char* kNarrower = "it cannot hold every value of the source's";
  const Case cases[] = {
      {"", "ALTER TABLE m_stream_messages MODIFY type ENUM('web','app')",
       refusal("m_stream_messages.type", "enum('web','app')", "varchar(32)", kOther)},
      {"ALTER TABLE m_stream_messages MODIFY type ENUM('WEB','APP')",
       "ALTER TABLE m_stream_messages MODIFY type ENUM('web','app')",
       refusal("m_stream_messages.type", "enum('web','app')", "enum('WEB','APP')",
               "its ENUM members differ from the source's")},
      {"ALTER TABLE m_task_messages MODIFY task_status SET('a','b')",
       "ALTER TABLE m_task_messages MODIFY task_status SET('b','a')",
       refusal("m_task_messages.task_status", "set('b','a')", "set('a','b')",
               "its SET members differ from the source's")},
      {"", "ALTER TABLE m_stream_messages MODIFY sender_id CHAR(64)",
       refusal("m_stream_messages.sender_id", "char(64)", "varchar(64)",
               "CHAR drops the trailing blanks of the values it receives")},
      {"", "ALTER TABLE m_stream_messages MODIFY turn_id FLOAT",
       refusal("m_stream_messages.turn_id", "float", "bigint(20)", kOther)},
      {"", "ALTER TABLE m_context_messages MODIFY sender_agent_type YEAR",
       refusal("m_context_messages.sender_agent_type", "year(4)", "varchar(64)", kOther)},
      {"", "ALTER TABLE m_stream_messages MODIFY uid INT",
       refusal("m_stream_messages.uid", "int(11)", "bigint(20) unsigned", kNarrower)},
      {"", "ALTER TABLE m_task_messages MODIFY `show` TINYINT UNSIGNED",
       refusal("m_task_messages.show", "tinyint(3) unsigned", "tinyint(4)", kNarrower)},
      {"", "ALTER TABLE m_stream_contents MODIFY message_timestamp DATETIME",
       refusal("m_stream_contents.message_timestamp", "datetime", "datetime(6)",
               "it keeps fewer fractional digits of a second, and rounds the rest away")},
      {"", "ALTER TABLE m_task_messages MODIFY received_at DATE",
       refusal("m_task_messages.received_at", "date", "datetime", kNarrower)},
      {"ALTER TABLE m_context_messages MODIFY turn_id DECIMAL(10,2)",
       "ALTER TABLE m_context_messages MODIFY turn_id DECIMAL(10,1)",
       refusal("m_context_messages.turn_id", "decimal(10,1)", "decimal(10,2)", kNarrower)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.TargetAlter);
    source().resetTables();
    target().resetTables();
    if (*c.SourceAlter != '\0') source().exec(c.SourceAlter);
    target().exec(c.TargetAlter);
    source().exec(kProject);
    expectRefused(c.Line, GetParam(), GetParam());
  }

  // Widenings, another collation or character set of a text column, and identical ENUMs pass,
  // and every value arrives as it was.
  source().resetTables();
  target().resetTables();
  source().exec("ALTER TABLE m_stream_messages MODIFY type ENUM('WEB','APP')");
  target().exec(
      "ALTER TABLE m_stream_messages MODIFY type ENUM('WEB','APP'), MODIFY `show` SMALLINT, "
      "MODIFY sender_id VARCHAR(128), MODIFY task_id TEXT, MODIFY received_at DATETIME(3), "
      "MODIFY content LONGTEXT COLLATE utf8mb4_general_ci, MODIFY metadata TEXT CHARACTER SET "
      "latin1");
  source().exec(kProject);
  source().exec(
      "UPDATE m_stream_messages SET `show` = -5, sender_id = 'trail  ', task_id = 'task', "
      "received_at = '2024-01-02 03:04:05', content = 'Caf\xC3\xA9', metadata = '{\"a\": 1}'");
  RunResult r = migrate(42, {}, GetParam(), GetParam());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const std::string columns =
      "SELECT CONCAT_WS('|', type, `show`, CONCAT('[', sender_id, ']'), task_id, received_at, "
      "content, metadata) FROM m_stream_messages";
  EXPECT_EQ(target().value(columns),
            "WEB|-5|[trail  ]|task|2024-01-02 03:04:05.000|Caf\xC3\xA9|{\"a\": 1}");
  EXPECT_EQ(source().value(columns),
            "WEB|-5|[trail  ]|task|2024-01-02 03:04:05|Caf\xC3\xA9|{\"a\": 1}");
}

INSTANTIATE_TEST_SUITE_P(Protocols, ColumnDefinitions, testing::Values(kBinary, kText),
                         [](const auto& info) { return info.index == 0 ? "binary" : "text"; });

}  // namespace
}  // namespace testsupport
