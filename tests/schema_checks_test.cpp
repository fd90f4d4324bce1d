// What a target or source can be that would make a run lose, change or misplace data while it
// reported success: each is refused after the pings, before any transaction, with one line that
// names the table and column, and both databases stay as they were.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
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

// Base of the refusal tests. The source and the target start with different rows (parent 7 against
// parent 100), and expectRefused() dumps both databases around the run, so a run that deleted the
// earlier copy before it stopped shows up as a changed target.
class SchemaChecks : public ServerTest {
 protected:
  // Both scripts insert fixed ids (7, 30, 50 and 70 on the source, 100 on the target), so a test
  // that seeds more than once calls resetTables() on both sides in between.
  void seed() {
    source().exec(kProject);
    target().exec(kEarlierCopy);
  }

  // Runs project 42 and expects the refusal `line` alone, with both databases as they were.
  void expectRefused(const std::string& line, const std::string& sourceParams = kDefaultParams,
                     const std::string& targetParams = kDefaultParams,
                     const std::vector<std::string>& extraArgs = {}) {
    // The dumps come after the caller has seeded and altered the tables, right before the run, so
    // they hold the state the tool itself finds.
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, extraArgs, sourceParams, targetParams);
    // EXPECT rather than ASSERT: when the exit code or the text is off, the dumps are still
    // compared, and the failure also tells whether data was touched.
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    // Comparing with a list of one element also fails on a progress line before the refusal or a
    // second message after it.
    EXPECT_EQ(r.Lines, std::vector<std::string>{line}) << r.Stderr;
    EXPECT_EQ(source().dumpTables(), sourceBefore);
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }
};

// MyISAM and Aria tables ignore ROLLBACK, so a delete and an insert made before a failing step
// would stay. The source is prepared so that a run which got past the check would fail halfway,
// and the dumps in expectRefused() would then show the earlier copy gone.
TEST_F(SchemaChecks, RefusesATargetTableThatCannotRollBack) {
  // A NULL content fails step 2, after step 0 deleted the earlier copy and step 1 inserted.
  for (const char* engine : {"MyISAM", "Aria"}) {
    SCOPED_TRACE(engine);
    // The pass before left an altered column on the source, another engine on the target and the
    // fixed ids in use, so each engine starts from fresh tables on both sides.
    source().resetTables();
    target().resetTables();
    seed();
    source().exec(
        "ALTER TABLE m_stream_contents MODIFY content LONGTEXT NULL; UPDATE m_stream_contents SET "
        "content = NULL");
    // Only the parent table changes its engine; the three child tables stay as they were. One
    // table that cannot roll back is enough for the refusal, and the message names that table.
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
  // The drop at the end of the test is reached only when nothing throws on the way, so a schema
  // left by an earlier broken run is removed here before it is created again.
  source().exec("DROP DATABASE IF EXISTS `" + views + "`; CREATE DATABASE `" + views + "`");
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    // A plain SELECT * over one table, with no join or aggregate, is a form of view the server can
    // write through, so a delete or insert on the view would reach the source's rows.
    source().exec("CREATE VIEW `" + views + "`." + table + " AS SELECT * FROM `" + Database + "`." +
                  table);
  }
  const std::string before = source().dumpTables();
  // expectRefused() does not fit here, because it watches target(), and this run's target is the
  // schema of views on the source server. The rows at risk are the source's own, so its dump is
  // compared by hand below.
  RunResult r =
      migrate(42, {"-target", testsupport::dsn(Side::Source, kDefaultParams, std::nullopt, views)});
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  // All four tables are views, but one line is expected, for m_stream_messages: the run ends at
  // the first finding instead of listing each one.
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
  // A table can have one AUTO_INCREMENT column and that column must be a key. The one ALTER
  // therefore takes the attribute off id, by a MODIFY that leaves it out, and adds seq with
  // UNIQUE. The row of the earlier copy keeps id 100 and is given a seq.
  target().exec(
      "ALTER TABLE m_stream_messages MODIFY id BIGINT UNSIGNED NOT NULL, ADD seq BIGINT "
      "UNSIGNED NOT NULL AUTO_INCREMENT UNIQUE");
  // For the project's parent the trigger would set id 501042 (501 * 1000 + 42), while the server
  // would report the value generated for seq, such as 2 after the one existing row. Children
  // mapped by that number would point at parent 2, which is not there.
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
  // The first escaped character takes four bytes in UTF-8 and the second three. utf8mb3 stops at
  // three bytes, so it lacks the first; latin1 has neither.
  source().exec("UPDATE m_stream_messages SET content = 'smile \xF0\x9F\x98\x80 \xE6\x97\xA5'");
  for (const char* charset : {"utf8", "utf8mb3", "latin1"}) {
    SCOPED_TRACE(charset);
    const std::string params = std::string("charset=") + charset + "&parseTime=True&loc=UTC";
    // utf8 is an alias of utf8mb3 on the server, and the message shows the resolved name, so two
    // of the three strings expect the same text.
    const std::string shown = std::string(charset) == "latin1" ? "latin1" : "utf8mb3";
    // The row that was changed holds its special characters in content, yet the line names
    // sender_id. The check goes by the columns' character sets and not by the values stored, so it
    // stops at a column whose value may be harmless.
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
  // HEX compares the stored bytes as plain ASCII digits, so the character set of the test's own
  // connections cannot hide a difference between the two sides.
  EXPECT_EQ(target().value("SELECT HEX(content) FROM m_stream_messages"),
            source().value("SELECT HEX(content) FROM m_stream_messages"));
  // Only the source is reset. The target still holds the copy made by the run above, which the
  // next run replaces because it belongs to the same project, so the last query finds a single
  // row.
  source().resetTables();
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    // CONVERT TO changes the table's default and its text columns together. It runs before the
    // project is inserted, so the rows are stored as latin1 from the start.
    source().exec(std::string("ALTER TABLE ") + table + " CONVERT TO CHARACTER SET latin1");
  }
  source().exec(kProject);
  source().exec("UPDATE m_stream_messages SET content = 'caf\xC3\xA9'");
  const std::string latin1 = "charset=latin1&parseTime=True&loc=UTC";
  // Both sessions use latin1, the set of the source's columns, so no stored character can be
  // missing from it. The accented letter is one byte in latin1 and two in UTF-8, and the text read
  // back must equal the one written.
  r = migrate(42, {}, latin1, latin1);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().value("SELECT content FROM m_stream_messages"), "caf\xC3\xA9");
}

TEST_F(SchemaChecks, RefusesTimestampsBetweenSessionsOfZonesNotProvablyTheSame) {
  seed();
  // In the connection string %27 is a quote and %2B a plus sign, so the value is '+00:00' with its
  // quotes. The driver puts such a setting into a SET statement as it stands, so without the
  // quotes it would not be a string there.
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
    // Neither side is reset between the two pairs: the second run replaces the copy that the first
    // one made.
    RunResult r = migrate(42, {}, sourceParams, targetParams);
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    // UNIX_TIMESTAMP counts seconds from 1970 in UTC, so it compares the instants themselves.
    // Comparing the displayed text would also depend on the time zone of each test connection.
    EXPECT_EQ(target().value("SELECT UNIX_TIMESTAMP(created_at) FROM m_stream_messages"),
              source().value("SELECT UNIX_TIMESTAMP(created_at) FROM m_stream_messages"));
  }

  // DATETIME columns carry no zone: with no TIMESTAMP on either side the zones do not matter.
  for (Db* db : {&source(), &target()}) {
    // All four tables are altered on both sides, so no created_at stays TIMESTAMP. The ALTER turns
    // each stored instant into the local date and time of its session, which for the source is
    // again the 07:08:11 that was inserted.
    for (const char* table :
         {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
      db->exec(std::string("ALTER TABLE ") + table + " MODIFY created_at DATETIME NULL");
    }
  }
  // This is the pair of +00:00 and +05:00 that was refused above. Now it has to pass, and the
  // copied text must be unchanged instead of shifted by five hours.
  RunResult r = migrate(42, {}, utc, plusFive);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().value("SELECT created_at FROM m_stream_messages"), "2024-05-06 07:08:11");
}

TEST_F(SchemaChecks, ACheckThatCannotBeMadeEndsTheRunBeforeAnyTransaction) {
  // Seeding once is enough for both statements, because a run that stops at its checks leaves the
  // rows as they are, which the dumps at the end of each pass confirm.
  seed();
  for (const char* statement :
       {"SHOW STATUS LIKE 'wsrep_cluster_state_uuid'", "SELECT c.TABLE_NAME, t.TABLE_TYPE"}) {
    SCOPED_TRACE(statement);
    // A new proxy for each statement starts with no rules, no fired faults and an empty log, so
    // the counts below belong to this pass alone.
    FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
    // Prefix lets the rule match on the start of the SQL. That matters for the second statement,
    // which is given here only up to its column list, without the FROM part.
    proxy.addRule({.Match = FaultRule::Command::Query,
                   .Sql = statement,
                   .Prefix = true,
                   .Do = FaultRule::Action::Error,
                   .Message = "no access to the information schema"});
    const std::string before = target().dumpTables();
    // runTool() takes the full argument list, so the target string can carry the proxy's port
    // while the source is reached directly. The log and the fault therefore concern the target
    // alone.
    RunResult r = runTool({"-project", "42", "-source", dsn(Side::Source), "-target",
                           dsn(Side::Target, kDefaultParams, proxy.port())});
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    // The address at the end is the target's host with the proxy's port, since that is where the
    // tool connected. 1105 is the server's general error number, used here for the injected fault.
    EXPECT_EQ(r.Lines, std::vector<std::string>{"Failed to check the source and target tables: "
                                                "target: Error 1105 (HY000): no access to the "
                                                "information schema (target " +
                                                server(Side::Target)->Host + ":" +
                                                std::to_string(proxy.port()) + ")"})
        << r.Stderr;
    // One firing shows that the failure came from the injected error and not from something
    // earlier, and that the tool did not send the failed statement again.
    EXPECT_EQ(proxy.firedCount(), 1u);
    // Unchanged rows alone would not prove the order, since a transaction could have been opened
    // and rolled back. The log shows that none was started on the target.
    for (const std::string& command : proxy.commandLog()) {
      EXPECT_NE(command, "QUERY START TRANSACTION");
    }
    EXPECT_EQ(target().dumpTables(), before);
  }
}

// What a case does under one pair of source and target strings.
struct Outcome {
  // Refused means the checks stop the run before any transaction, with one line as its whole
  // output. Fails means the run starts copying, meets a value it cannot store unchanged, and rolls
  // back. Copies means exit code 0 and the expected value on the target.
  enum class Is { Copies, Refused, Fails };
  Is What;
  std::string Text;  // Copies: what the case's query gives on the target; else the last line
};

// The text is a single value as the target returns it, so a case that looks at several columns or
// tables joins them in its query, for example into "7,12|5,-3|2024".
Outcome copies(std::string value) { return {Outcome::Is::Copies, std::move(value)}; }
Outcome refusedWith(std::string line) { return {Outcome::Is::Refused, std::move(line)}; }
Outcome failsWith(std::string line) { return {Outcome::Is::Fails, std::move(line)}; }

// One conversion from a source definition to a target definition, with the outcome for each way of
// reading. The table below sets fields by designated initializers, which C++ requires in the order
// of declaration, so moving a field here means moving it in every entry that names it.
struct Road {
  const char* Name = "";
  // This runs on empty tables, so the project's rows are inserted straight into the new column
  // types and no old values have to be converted.
  std::string SourceSql = {};                    // before the project's rows
  std::string SeedSql = {};                      // after them
  // This alters tables that already hold the earlier copy, so the server converts those rows too;
  // run() relaxes the SQL mode for that.
  std::string TargetSql = {};                    // after the earlier copy
  // Stays empty for the outcomes Refused and Fails, where run() compares dumps and messages and
  // sends no query.
  std::string Query = {};                        // on the target, after a copy
  Outcome Parsed;                                // parseTime on
  // The two differ where a date-time's form matters. A message_timestamp of 07:08:09.999999 is
  // written as 07:08:09 with parseTime on, so a DATETIME target has nothing left to drop and the
  // copy passes. With it off, the text keeps its fraction, and the same pair of columns is
  // refused.
  Outcome Unparsed;                              // parseTime off
  // When set, it replaces both Parsed and Unparsed for the text forms, so it suits cases where
  // parseTime makes no difference. The FLOAT case uses it: the binary protocol carries all digits,
  // while text rounds them to six.
  std::optional<Outcome> AsText = std::nullopt;  // under interpolateParams, when it differs
  std::vector<std::string> Args = {};
  // Goes into both connection strings. The cp1251 case uses utf8, a smaller set that still holds
  // each character of the source's columns.
  std::string Charset = "utf8mb4";
};

// One way for rows to reach the tool. With interpolateParams the driver writes the arguments into
// the SQL and rows arrive as text; without it, a query with arguments is prepared and its rows
// arrive in the binary protocol. ParseTime decides whether date-times arrive as time values or as
// text.
struct ReadForm {
  const char* Name;
  bool ParseTime;
  bool Text;
};

// Runs every Road under one ReadForm. It inherits seeding scripts and expectRefused() from
// SchemaChecks, and the form comes from GetParam(), so the same expectations are checked over both
// protocols.
class ColumnDefinitions : public SchemaChecks, public testing::WithParamInterface<ReadForm> {
 protected:
  // parseTime is left out when off, not set to false. With utf8mb4 and both flags on, the result
  // is "charset=utf8mb4&parseTime=True&loc=UTC&interpolateParams=true".
  std::string params(const std::string& charset) const {
    std::string p =
        "charset=" + charset + (GetParam().ParseTime ? "&parseTime=True" : "") + "&loc=UTC";
    return GetParam().Text ? p + "&interpolateParams=true" : p;
  }

  // Builds both sides from scratch, picks the expected outcome for the current form and checks it.
  // A failing ASSERT returns from this method only, so the loop in the test goes on with the next
  // road.
  void run(const Road& road) {
    source().resetTables();
    target().resetTables();
    // Steps without SQL are skipped, because the server answers an empty query with an error.
    if (!road.SourceSql.empty()) source().exec(road.SourceSql);
    source().exec(kProject);
    if (!road.SeedSql.empty()) source().exec(road.SeedSql);
    target().exec(kEarlierCopy);
    // The earlier copy's values need not fit the target's new definitions.
    if (!road.TargetSql.empty()) {
      // In strict mode the ALTER would fail on an old value that does not fit, such as a date-time
      // turned into INT; with an empty mode it is stored changed, with a warning. The mode belongs
      // to the session, so it is restored in the same call, before the connection is used again.
      target().exec("SET SESSION sql_mode = ''; " + road.TargetSql +
                    "; SET SESSION sql_mode = DEFAULT");
    }
    // First parseTime picks between two outcomes, then a set AsText overrides the pick for the
    // text forms. The copy is taken by value because its text may be edited below, and the road
    // itself is const.
    Outcome expected = GetParam().ParseTime ? road.Parsed : road.Unparsed;
    if (GetParam().Text && road.AsText) expected = *road.AsText;
    // Some server messages contain the database's name, which the message constants cannot know,
    // so they write `DB` instead. The 4 is the length of that marker with both backquotes, and
    // only its first occurrence is replaced.
    if (auto at = expected.Text.find("`DB`"); at != std::string::npos) {
      expected.Text.replace(at, 4, "`" + Database + "`");
    }
    const std::string p = params(road.Charset);
    // expectRefused() takes its own dumps and runs the tool itself, so this branch has to return
    // before the run below; otherwise the tool would run twice.
    if (expected.What == Outcome::Is::Refused) {
      expectRefused(expected.Text, p, p, road.Args);
      return;
    }
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, road.Args, p, p);
    if (expected.What == Outcome::Is::Copies) {
      // Without a successful run the query would read the earlier copy or nothing, so the method
      // ends here on a failure and shows the tool's stderr.
      ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
      EXPECT_EQ(target().value(road.Query), expected.Text);
      return;
    }
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    // back() on an empty vector is undefined, so a run that printed nothing has to end the method
    // here.
    ASSERT_FALSE(r.Lines.empty());
    // A run that fails at a row may already have printed other lines, so only the last one is
    // compared, unlike a refusal, where the line must stand alone.
    EXPECT_EQ(r.Lines.back(), expected.Text);
    EXPECT_EQ(source().dumpTables(), sourceBefore);
    // By the time a row fails, the earlier copy may already have been deleted inside the
    // transaction. Equal dumps show that the rollback brought it back and removed the rows
    // inserted so far.
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }
};

// The target's type comes before the source's. Types are written as the server reports them, so a
// YEAR column appears as year(4). A call with "date" and "datetime" gives "... is date where the
// source's is datetime: ", then the reason and the advice.
std::string refusal(const char* column, const char* target, const char* source, const char* why) {
  return std::string("Target column ") + column + " is " + target + " where the source's is " +
         source + ": " + why + "; give it the source's definition or a wider one";
}

// This error is raised on reading, before the target sees the value: 2147483648 is 2^31, one more
// than an int32 holds. Index 12 counts from zero, so turn_id is the thirteenth column read, and a
// change to the order of the tool's SELECT changes this text.
const std::string kTurnIdOutOfRange =
    "Migration failed: failed to migrate stream messages: failed to read m_stream_messages id "
    "7: sql: Scan error on column index 12, "
    "name \"turn_id\": converting \"2147483648\" to int32: value out of range";
// Here the value is read without trouble and the target server rejects it: 5000000000 is above
// 4294967295, the largest INT UNSIGNED.
const std::string kUidOutOfRange =
    "Migration failed: failed to migrate stream messages: Error 1264 (22003): Out of range value "
    "for column 'uid' at row 1";
// TIMESTAMP begins in 1970, so a date in 1960 has no stored form, although the source's DATETIME
// holds it. run() puts the real database name in place of `DB`.
const std::string kTimestampOutOfRange =
    "Migration failed: failed to migrate task messages: Error 1292 (22007): Incorrect datetime "
    "value: '1960-01-01 00:00:00' for column `DB`.`m_task_messages`.`received_at` at row 1";
// The source column is free text, so its definition does not tell whether a fraction will appear.
// The tool finds it at the row and stops, because the server would cut it without a warning and
// the copy would look successful.
const std::string kFractionInText =
    "Migration failed: failed to migrate stream messages: the target would store "
    "m_stream_messages.received_at \"2024-05-06 07:08:09.999999\" of the copy of "
    "m_stream_messages id 7 as another value with no warning: the target column keeps 0 "
    "fractional digits of a second";
// Builds the message for changes that depend on the value. The types alone leave the question
// open, so the run starts and stops at the first row whose value would be altered. The row is
// named by its source id, such as "m_task_messages id 70".
std::string changedAtItsRow(const char* step, const char* column, const char* value,
                            const char* row, const char* why) {
  return std::string("Migration failed: failed to migrate ") + step + ": the target would store " +
         column + " \"" + value + "\" of the copy of " + row +
         " as another value with no warning: " + why;
}
const char* const kNoEnumMember =
    "the text is none of the column's ENUM members byte for byte, and ENUM stores the member a "
    "text matches regardless of case and trailing blanks, or reads a number's text as a "
    "member's position";
// Two roads share this text: one reads WEB from an ENUM, the other from a plain text column. Both
// write it to ENUM('web','app'), where the server would match it regardless of case and store web.
const std::string kEnumCase = changedAtItsRow("stream messages", "m_stream_messages.type", "WEB",
                                              "m_stream_messages id 7", kNoEnumMember);
// The source's SET('a','b') yields "a,b", while the target is SET('b','a') and would give back
// "b,a". The pair quoted in the message is a fixed example, so it shows the opposite direction.
const std::string kSetOrder = changedAtItsRow(
    "task messages", "m_task_messages.task_status", "a,b", "m_task_messages id 70",
    "the text is not the column's SET members byte for byte, each once and in the column's "
    "order, and SET stores the members a text matches regardless of case, each once, in its own "
    "order ('b,a' becomes 'a,b')");
// The seeded value is "abc" with two trailing blanks. CHAR would return it as "abc", so the run
// stops, while VARBINARY in another road keeps such blanks and copies.
const std::string kChar = changedAtItsRow(
    "stream messages", "m_stream_messages.sender_id", "abc  ", "m_stream_messages id 7",
    "CHAR drops the trailing blanks of the values it receives");
// DECIMAL(12,10) has ten digits after the point, more than a FLOAT shows. The road seeds no
// special value: the pair of types is enough for the refusal, whatever the rows hold.
const std::string kFloatDigits =
    refusal("m_stream_messages.sender_agent_type", "float", "decimal(12,10)",
            "it keeps 6 significant digits ('0.1234567891' becomes 0.123457)");
const std::string kTextIntoYear =
    refusal("m_context_messages.sender_agent_type", "year(4)", "varchar(64)",
            "it reads a text or number of one or two digits as a year with no warning ('24' "
            "becomes 2024, '0' becomes 2000)");
// In the last example the server rounds 7.5 to 8. The column could hold nothing but clean numbers
// and would still be refused, since the check does not look at rows.
const std::string kTextIntoInt =
    refusal("m_stream_messages.sender_id", "int(11)", "varchar(64)",
            "it reads a text as a number with no warning for forms such as '007', ' 7' or '7.5' "
            "(which become 7, 7 and 8)");
const std::string kIntoDate =
    refusal("m_task_messages.received_at", "date", "datetime",
            "it drops the time of day with only a note ('2024-05-06 07:08:09' becomes "
            "2024-05-06)");
// A DECIMAL is rounded half away from zero, so 1.25 becomes 1.3. The reverse need, more fraction
// digits on the target, copies: in another road 1.25 goes into DECIMAL(4,3) as 1.250.
const std::string kDecimalDigits =
    refusal("m_context_messages.sender_id", "decimal(5,1)", "decimal(5,2)",
            "it rounds a decimal to 1 fraction digits with only a note ('1.25' becomes 1.3)");
// A BINARY(16) into BINARY(16) copies, as another road shows; only the wider target adds bytes, 32
// - 16 = 16 of them, and so changes the value.
const std::string kWiderBinary =
    refusal("m_stream_messages.agent_gen_message_id", "binary(32)", "binary(16)",
            "BINARY pads the values it receives with zero bytes (a value of 16 bytes gets 16 of "
            "them)");
// The values at risk here are the new parent ids made by the target, not the source's. A float
// holds integers exactly up to 2^24 = 16777216, so the next id would be rounded and the child
// would point at another parent.
const std::string kParentIdsIntoFloat =
    refusal("m_task_messages.main_message_id", "float", "bigint(20) unsigned",
            "it rounds an integer beyond 16777216 to a float's 24 bits (16777217 becomes "
            "16777216)");

// Two-digit years split at 70: 1 to 69 become 2001 to 2069, and 70 to 99 become 1970 to 1999. A
// YEAR source with the same target type is accepted, even for the year 0000.
const std::string kIntegerIntoYear =
    refusal("m_stream_messages.turn_id", "year(4)", "bigint(20)",
            "it reads 1 to 99 as years with no warning (24 becomes 2024, 70 becomes 1970)");
// ENUM positions start at 1, so a show of 1 would be stored as the first member, 'a'.
const std::string kIntegerIntoEnum =
    refusal("m_stream_contents.show", "enum('a','b')", "tinyint(4)",
            "it reads an integer as a member's position (1 becomes 'a')");
const std::string kIntegerIntoDatetime =
    refusal("m_task_messages.turn_id", "datetime", "bigint(20)",
            "it reads an integer's digits as a date and time (20240506 becomes 2024-05-06 "
            "00:00:00)");
// The server accepts colons between the parts of a date, so it takes 07 as the year 2007, 08 as
// the month and 09 as the day.
const std::string kTimeIntoDatetime =
    refusal("m_context_messages.received_at", "datetime", "time",
            "it reads a time of day as a date ('07:08:09' becomes 2007-08-09)");
const std::string kIntoTime =
    refusal("m_context_messages.received_at", "time", "datetime",
            "it keeps only the time of day, with only a note ('2024-05-06 07:08:09' becomes "
            "07:08:09)");

// With parseTime on, the date-time arrives as a time value, and Go writes it in RFC 3339 form when
// it is read into a string. The server rejects the trailing Z. With parseTime off, the server's
// own text goes through, so the same road copies.
const std::string kRfc3339IntoDatetime =
    "Migration failed: failed to migrate stream messages: Error 1292 (22007): Incorrect datetime "
    "value: '2024-05-06T07:08:09Z' for column `DB`.`m_stream_messages`.`task_id` at row 1";
// A date-time is no number in either form, so the server reports an error of its own and the run
// can leave this pair to fail at the row. parseTime makes no difference here.
const std::string kDateTimeIntoNumber =
    "Migration failed: failed to migrate task messages: Error 1265 (01000): Data truncated for "
    "column 'received_at' at row 1";
// The character '7' is the byte 0x37, which is 55 as a number, so the digit itself would be lost.
const std::string kTextIntoBit =
    refusal("m_stream_messages.sender_id", "bit(8)", "varchar(64)",
            "it stores a text's bytes as the bits of a number ('7' becomes 55)");
const std::string kTextIntoInet6 =
    refusal("m_stream_messages.agent_message_id", "inet6", "varchar(64)",
            "it is another type, into which values are converted");

// The list pairs column definitions with the outcome they must have. A pair of types that could
// change values without an error is refused from the definitions. Where it depends on the value,
// the run copies what fits and fails at the row that does not. A new conversion needs one entry
// here.
TEST_P(ColumnDefinitions, JudgeTheValueBoundAgainstWhatTheTargetDoesWithIt) {
  // In the first entry '007' is read as 7 and '+0012' as 12, because those columns are bound as
  // integers, and the smallest 64-bit integer passes once the target's show is BIGINT. Entries
  // that copy sit next to ones that fail with the same types: turn_id 2147483647 fits INT, and
  // 2147483648 does not.
  const Road roads[] = {
      // Each road of the value kinds copies.
      {.Name = "texts, a double, a decimal and a YEAR read as integers",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY uid VARCHAR(24) NOT NULL, MODIFY "
                    "turn_id VARCHAR(12) NULL, MODIFY `show` VARCHAR(30) NOT NULL; ALTER TABLE "
                    "m_context_messages MODIFY uid DOUBLE NOT NULL, MODIFY `show` DECIMAL(5,0) "
                    "NOT NULL; ALTER TABLE m_task_messages MODIFY turn_id YEAR NULL",
       .SeedSql = "UPDATE m_stream_messages SET uid = '007', turn_id = '+0012', `show` = "
                  "'-9223372036854775808'; UPDATE m_context_messages SET uid = 5.0, `show` = -3; "
                  "UPDATE m_task_messages SET turn_id = 2024",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY `show` BIGINT NOT NULL",
       .Query = "SELECT CONCAT_WS('|', (SELECT CONCAT_WS(',', uid, turn_id, `show`) FROM "
                "m_stream_messages), (SELECT CONCAT_WS(',', uid, `show`) FROM "
                "m_context_messages), (SELECT turn_id FROM m_task_messages))",
       .Parsed = copies("7,12,-9223372036854775808|5,-3|2024"),
       .Unparsed = copies("7,12,-9223372036854775808|5,-3|2024")},
      {.Name = "date-times, a number and an ENUM member read as text",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY created_at TIMESTAMP(6) NOT NULL "
                    "DEFAULT CURRENT_TIMESTAMP(6), MODIFY task_status TINYINT NULL, MODIFY "
                    "task_id DATETIME(6) NULL, MODIFY type ENUM('WEB','app') NOT NULL",
       .SeedSql = "UPDATE m_stream_messages SET message_timestamp = '2024-05-06 07:08:09.12', "
                  "created_at = '2024-05-06 07:08:11.5', task_status = -5, task_id = "
                  "'2024-05-06 07:08:09.12'",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY message_timestamp VARCHAR(64) NOT NULL, "
                    "MODIFY created_at LONGTEXT NOT NULL",
       .Query = "SELECT CONCAT_WS('|', message_timestamp, created_at, task_status, task_id, type) "
                "FROM m_stream_messages",
       .Parsed = copies("2024-05-06 07:08:09|2024-05-06 07:08:11|-5|2024-05-06T07:08:09.12Z|WEB"),
       .Unparsed = copies("2024-05-06 07:08:09.120000|2024-05-06 07:08:11.500000|-5|2024-05-06 "
                          "07:08:09.120000|WEB")},
      {.Name = "RFC 3339 text into DATETIME",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY received_at VARCHAR(40) NOT NULL",
       .SeedSql = "UPDATE m_stream_messages SET received_at = '2024-05-06T07:08:09+08:00'",
       .Query = "SELECT received_at FROM m_stream_messages",
       .Parsed = copies("2024-05-06 07:08:09"),
       .Unparsed = copies("2024-05-06 07:08:09")},
      {.Name = "DATETIME(6) into DATETIME",
       .SeedSql = "UPDATE m_stream_contents SET message_timestamp = '2024-05-06 07:08:09.999999'",
       .TargetSql = "ALTER TABLE m_stream_contents MODIFY message_timestamp DATETIME NOT NULL",
       .Query = "SELECT message_timestamp FROM m_stream_contents",
       .Parsed = copies("2024-05-06 07:08:09"),
       .Unparsed = refusedWith(
           refusal("m_stream_contents.message_timestamp", "datetime", "datetime(6)",
                   "it keeps 0 fractional digits of a second and drops the rest with no warning "
                   "('2024-05-06 07:08:09.999999' becomes '2024-05-06 07:08:09')"))},
      {.Name = "the target's own parent ids and the replacement uid into INT UNSIGNED",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY id INT UNSIGNED NOT NULL "
                    "AUTO_INCREMENT, MODIFY uid INT UNSIGNED NOT NULL; ALTER TABLE "
                    "m_stream_contents MODIFY main_message_id INT UNSIGNED NOT NULL; ALTER TABLE "
                    "m_context_messages MODIFY main_message_id INT UNSIGNED NOT NULL, MODIFY uid "
                    "INT UNSIGNED NOT NULL; ALTER TABLE m_task_messages MODIFY main_message_id "
                    "INT UNSIGNED NOT NULL, MODIFY uid INT UNSIGNED NOT NULL",
       .Query = "SELECT CONCAT_WS('|', (SELECT COUNT(*) FROM m_stream_contents c JOIN "
                "m_stream_messages m ON c.main_message_id = m.id), (SELECT COUNT(*) FROM "
                "m_task_messages t JOIN m_stream_messages m ON t.main_message_id = m.id AND "
                "t.uid = 7), (SELECT GROUP_CONCAT(uid) FROM m_stream_messages))",
       .Parsed = copies("1|1|7"),
       .Unparsed = copies("1|1|7"),
       .Args = {"-uid", "7"}},
      {.Name = "cp1251 text through a utf8mb3 session",
       .SourceSql = "ALTER TABLE m_stream_messages CONVERT TO CHARACTER SET cp1251; ALTER TABLE "
                    "m_stream_contents CONVERT TO CHARACTER SET cp1251; ALTER TABLE "
                    "m_context_messages CONVERT TO CHARACTER SET cp1251; ALTER TABLE "
                    "m_task_messages CONVERT TO CHARACTER SET cp1251",
       .SeedSql = "UPDATE m_stream_messages SET content = '\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5"
                  "\xD1\x82'",
       .Query = "SELECT content FROM m_stream_messages",
       .Parsed = copies("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
       .Unparsed = copies("\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"),
       .Charset = "utf8"},
      {.Name = "narrower numbers and date-times, and DOUBLE, with values that fit",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY turn_id INT UNSIGNED NULL",
       .SeedSql = "UPDATE m_stream_messages SET turn_id = 2147483647; UPDATE m_context_messages "
                  "SET turn_id = 127; UPDATE m_task_messages SET turn_id = -2147483648",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY turn_id INT NULL, MODIFY uid INT NOT "
                    "NULL; ALTER TABLE m_context_messages MODIFY turn_id TINYINT NULL; ALTER "
                    "TABLE m_task_messages MODIFY received_at TIMESTAMP NOT NULL DEFAULT "
                    "CURRENT_TIMESTAMP, MODIFY turn_id DOUBLE NULL",
       .Query = "SELECT CONCAT_WS('|', (SELECT CONCAT_WS(',', turn_id, uid) FROM "
                "m_stream_messages), (SELECT turn_id FROM m_context_messages), (SELECT "
                "CONCAT_WS(',', received_at, turn_id) FROM m_task_messages))",
       .Parsed = copies("2147483647,501|127|2024-01-01 00:00:00,-2147483648"),
       .Unparsed = copies("2147483647,501|127|2024-01-01 00:00:00,-2147483648")},
      {.Name = "texts into other texts and bytes, decimals and members found in the target",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY type ENUM('WEB','app') NOT NULL; ALTER "
                    "TABLE m_task_messages MODIFY task_status SET('a','b') NULL; ALTER TABLE "
                    "m_context_messages MODIFY sender_id DECIMAL(5,2) NULL",
       .SeedSql = "UPDATE m_stream_messages SET sender_id = 'trail  ', content = 'Caf\xC3\xA9', "
                  "metadata = '{\"a\": 1}', task_id = 'task'; UPDATE m_task_messages SET "
                  "task_status = 'a,b'; UPDATE m_context_messages SET sender_id = 1.25",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY type ENUM('app','WEB') NOT NULL, MODIFY "
                    "sender_id VARBINARY(64) NULL, MODIFY content TEXT COLLATE "
                    "utf8mb4_general_ci NOT NULL, MODIFY metadata TEXT CHARACTER SET latin1 NULL, "
                    "MODIFY task_id VARCHAR(8) NULL; ALTER TABLE m_task_messages MODIFY "
                    "task_status SET('a','x','b') NULL; ALTER TABLE m_context_messages MODIFY "
                    "sender_id DECIMAL(4,3) NULL",
       .Query = "SELECT CONCAT_WS('|', (SELECT CONCAT_WS(',', type, CONCAT('[', sender_id, ']'), "
                "content, metadata, task_id) FROM m_stream_messages), (SELECT task_status FROM "
                "m_task_messages), (SELECT sender_id FROM m_context_messages))",
       .Parsed = copies("WEB,[trail  ],Caf\xC3\xA9,{\"a\": 1},task|a,b|1.250"),
       .Unparsed = copies("WEB,[trail  ],Caf\xC3\xA9,{\"a\": 1},task|a,b|1.250")},
      {.Name = "BIT and INET6 into the same types",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY task_status BIT(3) NULL, MODIFY "
                    "agent_message_id INET6 NULL",
       .SeedSql = "UPDATE m_stream_messages SET task_status = b'101', agent_message_id = '::1'",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY task_status BIT(8) NULL, MODIFY "
                    "agent_message_id INET6 NULL",
       .Query = "SELECT CONCAT_WS(',', task_status + 0, agent_message_id) FROM m_stream_messages",
       .Parsed = copies("5,::1"),
       .Unparsed = copies("5,::1")},
      {.Name = "a date-time read as RFC 3339 text into DATETIME",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY task_id DATETIME NULL",
       .SeedSql = "UPDATE m_stream_messages SET task_id = '2024-05-06 07:08:09'",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY task_id DATETIME NULL",
       .Query = "SELECT task_id FROM m_stream_messages",
       .Parsed = failsWith(kRfc3339IntoDatetime),
       .Unparsed = copies("2024-05-06 07:08:09")},
      {.Name = "a date-time's text into a number",
       .TargetSql = "ALTER TABLE m_task_messages MODIFY received_at INT NOT NULL",
       .Parsed = failsWith(kDateTimeIntoNumber),
       .Unparsed = failsWith(kDateTimeIntoNumber)},
      {.Name = "a number that does not fit the value kind",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY turn_id INT UNSIGNED NULL",
       .SeedSql = "UPDATE m_stream_messages SET turn_id = 2147483648",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY turn_id INT NULL",
       .Parsed = failsWith(kTurnIdOutOfRange),
       .Unparsed = failsWith(kTurnIdOutOfRange)},
      {.Name = "a number that does not fit the target",
       .SeedSql = "UPDATE m_stream_messages SET uid = 5000000000",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY uid INT UNSIGNED NOT NULL",
       .Parsed = failsWith(kUidOutOfRange),
       .Unparsed = failsWith(kUidOutOfRange)},
      {.Name = "a date-time that does not fit the target",
       .SeedSql = "UPDATE m_task_messages SET received_at = '1960-01-01 00:00:00'",
       .TargetSql = "ALTER TABLE m_task_messages MODIFY received_at TIMESTAMP NOT NULL DEFAULT "
                    "CURRENT_TIMESTAMP",
       .Parsed = failsWith(kTimestampOutOfRange),
       .Unparsed = failsWith(kTimestampOutOfRange)},
      {.Name = "identical YEAR and BINARY keep every value, the YEAR 0000 too",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY sender_agent_type YEAR NULL, MODIFY "
                    "agent_gen_message_id BINARY(16) NULL; ALTER TABLE m_task_messages MODIFY "
                    "turn_id YEAR NULL; ALTER TABLE m_context_messages MODIFY sender_agent_type "
                    "YEAR NULL",
       .SeedSql = "UPDATE m_stream_messages SET sender_agent_type = 0, agent_gen_message_id = "
                  "0x00112233445566778899AABBCCDDEE20; UPDATE m_task_messages SET turn_id = 0; "
                  "UPDATE m_context_messages SET sender_agent_type = 0",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY sender_agent_type YEAR NULL, MODIFY "
                    "agent_gen_message_id BINARY(16) NULL; ALTER TABLE m_task_messages MODIFY "
                    "turn_id YEAR NULL",
       .Query = "SELECT CONCAT_WS('|', (SELECT CONCAT_WS(',', sender_agent_type, "
                "HEX(agent_gen_message_id)) FROM m_stream_messages), (SELECT CONCAT(turn_id) FROM "
                "m_task_messages), (SELECT sender_agent_type FROM m_context_messages))",
       .Parsed = copies("0000,00112233445566778899AABBCCDDEE20|0000|0"),
       .Unparsed = copies("0000,00112233445566778899AABBCCDDEE20|0000|0")},
      {.Name = "FLOAT, every digit in the binary protocol",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY sender_agent_type FLOAT NULL, MODIFY "
                    "turn_id FLOAT NULL",
       .SeedSql = "UPDATE m_stream_messages SET sender_agent_type = 16777216, turn_id = 123456",
       .Query = "SELECT CONCAT_WS(',', sender_agent_type, turn_id) FROM m_stream_messages",
       .Parsed = copies("1.6777216e+07,123456"),
       .Unparsed = copies("1.6777216e+07,123456"),
       .AsText = refusedWith(
           "Source column m_stream_messages.sender_agent_type is float, which the source server "
           "sends "
           "rounded to six significant digits when rows travel as text (16777216 arrives as "
           "16777200); drop interpolateParams from the source string")},
      // Silent changes, refused before anything is deleted.
      {.Name = "a fraction in free text into DATETIME",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY received_at VARCHAR(40) NOT NULL",
       .SeedSql = "UPDATE m_stream_messages SET received_at = '2024-05-06 07:08:09.999999'",
       .Parsed = failsWith(kFractionInText),
       .Unparsed = failsWith(kFractionInText)},
      {.Name = "ENUM members that differ in case",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY type ENUM('WEB','app') NOT NULL",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY type ENUM('web','app') NOT NULL",
       .Parsed = failsWith(kEnumCase),
       .Unparsed = failsWith(kEnumCase)},
      {.Name = "a text into ENUM",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY type ENUM('web','app') NOT NULL",
       .Parsed = failsWith(kEnumCase),
       .Unparsed = failsWith(kEnumCase)},
      {.Name = "SET members in another order",
       .SourceSql = "ALTER TABLE m_task_messages MODIFY task_status SET('a','b')",
       .SeedSql = "UPDATE m_task_messages SET task_status = 'a,b'",
       .TargetSql = "ALTER TABLE m_task_messages MODIFY task_status SET('b','a')",
       .Parsed = failsWith(kSetOrder),
       .Unparsed = failsWith(kSetOrder)},
      {.Name = "CHAR",
       .SeedSql = "UPDATE m_stream_messages SET sender_id = 'abc  '",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY sender_id CHAR(64)",
       .Parsed = failsWith(kChar),
       .Unparsed = failsWith(kChar)},
      {.Name = "a decimal into FLOAT",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY sender_agent_type DECIMAL(12,10) NULL",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY sender_agent_type FLOAT NULL",
       .Parsed = refusedWith(kFloatDigits),
       .Unparsed = refusedWith(kFloatDigits)},
      {.Name = "a text into YEAR",
       .TargetSql = "ALTER TABLE m_context_messages MODIFY sender_agent_type YEAR NULL",
       .Parsed = refusedWith(kTextIntoYear),
       .Unparsed = refusedWith(kTextIntoYear)},
      {.Name = "a text into INT",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY sender_id INT NULL",
       .Parsed = refusedWith(kTextIntoInt),
       .Unparsed = refusedWith(kTextIntoInt)},
      {.Name = "a date-time into DATE",
       .TargetSql = "ALTER TABLE m_task_messages MODIFY received_at DATE NOT NULL",
       .Parsed = refusedWith(kIntoDate),
       .Unparsed = refusedWith(kIntoDate)},
      {.Name = "fewer DECIMAL digits",
       .SourceSql = "ALTER TABLE m_context_messages MODIFY sender_id DECIMAL(5,2) NULL",
       .TargetSql = "ALTER TABLE m_context_messages MODIFY sender_id DECIMAL(5,1) NULL",
       .Parsed = refusedWith(kDecimalDigits),
       .Unparsed = refusedWith(kDecimalDigits)},
      {.Name = "BINARY into a wider BINARY",
       .SourceSql = "ALTER TABLE m_stream_messages MODIFY agent_gen_message_id BINARY(16) NULL",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY agent_gen_message_id BINARY(32) NULL",
       .Parsed = refusedWith(kWiderBinary),
       .Unparsed = refusedWith(kWiderBinary)},
      {.Name = "an integer into YEAR",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY turn_id YEAR NULL",
       .Parsed = refusedWith(kIntegerIntoYear),
       .Unparsed = refusedWith(kIntegerIntoYear)},
      {.Name = "an integer into ENUM",
       .TargetSql = "ALTER TABLE m_stream_contents MODIFY `show` ENUM('a','b') NOT NULL",
       .Parsed = refusedWith(kIntegerIntoEnum),
       .Unparsed = refusedWith(kIntegerIntoEnum)},
      {.Name = "an integer into DATETIME",
       .TargetSql = "ALTER TABLE m_task_messages MODIFY turn_id DATETIME NULL",
       .Parsed = refusedWith(kIntegerIntoDatetime),
       .Unparsed = refusedWith(kIntegerIntoDatetime)},
      {.Name = "a time of day into DATETIME",
       .SourceSql = "ALTER TABLE m_context_messages MODIFY received_at TIME NOT NULL",
       .Parsed = refusedWith(kTimeIntoDatetime),
       .Unparsed = refusedWith(kTimeIntoDatetime)},
      {.Name = "a date-time into TIME",
       .TargetSql = "ALTER TABLE m_context_messages MODIFY received_at TIME NOT NULL",
       .Parsed = refusedWith(kIntoTime),
       .Unparsed = refusedWith(kIntoTime)},
      {.Name = "a text into BIT",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY sender_id BIT(8) NULL",
       .Parsed = refusedWith(kTextIntoBit),
       .Unparsed = refusedWith(kTextIntoBit)},
      {.Name = "a text into INET6",
       .TargetSql = "ALTER TABLE m_stream_messages MODIFY agent_message_id INET6 NULL",
       .Parsed = refusedWith(kTextIntoInet6),
       .Unparsed = refusedWith(kTextIntoInet6)},
      {.Name = "the target's parent ids into FLOAT",
       .TargetSql = "ALTER TABLE m_task_messages MODIFY main_message_id FLOAT NOT NULL",
       .Parsed = refusedWith(kParentIdsIntoFloat),
       .Unparsed = refusedWith(kParentIdsIntoFloat)},
  };
  for (const Road& road : roads) {
    // The trace adds the road's name to each failure reported inside run(), where the line number
    // alone would be the same for all of them.
    SCOPED_TRACE(road.Name);
    run(road);
  }
}

// The whole table runs once for each of the four forms, so one more entry means four more runs of
// the tool. The names become the end of the test names, so they have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Protocols, ColumnDefinitions,
                         testing::Values(ReadForm{"binary", true, false},
                                         ReadForm{"text", true, true},
                                         ReadForm{"binaryWithoutParseTime", false, false},
                                         ReadForm{"textWithoutParseTime", false, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace testsupport
