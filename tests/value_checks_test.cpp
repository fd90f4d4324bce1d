// Values the target would store as others with no error and no warning, where only the values
// can tell: CHAR, ENUM and SET targets, a NULL into TIMESTAMP NOT NULL, a value cut with only a
// note, a target session that hides such changes, and date-times that loc would move. Each such
// value fails its row (or the session is refused) with both databases as they were; every other
// value copies exactly.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

// Project 42: parent 7 with one row in each child table.
const std::string kProject =
    insertRow("m_stream_messages",
              {{"id", "7"}, {"project_id", "42"}, {"sender_id", "''"}, {"metadata", "''"}}) +
    ";" + insertRow("m_stream_contents", {{"id", "30"}, {"main_message_id", "7"}}) + ";" +
    insertRow("m_context_messages",
              {{"id", "50"}, {"main_message_id", "7"}, {"project_id", "42"}}) +
    ";" +
    insertRow("m_task_messages", {{"id", "70"}, {"main_message_id", "7"}, {"project_id", "42"}});

// An earlier copy in the target, which a failed or refused run must keep.
const std::string kEarlierCopy =
    insertRow("m_stream_messages", {{"id", "100"}, {"project_id", "42"}}) + ";" +
    insertRow("m_task_messages", {{"main_message_id", "100"}, {"project_id", "42"}});

std::string atItsRow(const std::string& step, const std::string& column, const std::string& value,
                     const std::string& row, const std::string& why) {
  return "Migration failed: failed to migrate " + step + ": the target would store " + column +
         " " + value + " of the copy of " + row + " as another value with no warning: " + why;
}

const std::string kBlanks = "CHAR drops the trailing blanks of the values it receives";
const std::string kNoMember =
    "the text is none of the column's ENUM members byte for byte, and ENUM stores the member a "
    "text matches regardless of case and trailing blanks, or reads a number's text as a "
    "member's position";
const std::string kNotTheSet =
    "the text is not the column's SET members byte for byte, each once and in the column's "
    "order, and SET stores the members a text matches regardless of case, each once, in its "
    "own order ('b,a' becomes 'a,b')";

// One case: the source's value, set after the rows, and what the run does with it.
struct ValueCase {
  std::string Value;                // an SQL expression
  std::optional<std::string> Kept;  // copied: what the target's query gives; else fails
  std::string Line = {};            // fails: the run's last line
};

class ValueChecks : public ServerTest {
 protected:
  // Runs project 42 with `setSource` applied to its rows for each case and expects the case's
  // outcome, both databases unchanged when the run fails.
  void runCases(const std::string& targetSql, const std::string& setSource,
                const std::string& query, const std::vector<ValueCase>& cases,
                const std::string& sourceParams = kDefaultParams,
                const std::string& targetParams = kDefaultParams,
                const std::map<std::string, std::string>& env = {}) {
    for (const ValueCase& c : cases) {
      SCOPED_TRACE(c.Value);
      source().resetTables();
      target().resetTables();
      source().exec(kProject);
      std::string update = setSource;
      for (size_t at; (at = update.find("VALUE")) != std::string::npos;) {
        update.replace(at, 5, c.Value);
      }
      source().exec(update);
      target().exec(kEarlierCopy);
      // The earlier copy's values need not fit the target's new definitions.
      if (!targetSql.empty()) {
        target().exec("SET SESSION sql_mode = ''; " + targetSql +
                      "; SET SESSION sql_mode = DEFAULT");
      }
      const std::string sourceBefore = source().dumpTables();
      const std::string targetBefore = target().dumpTables();
      RunResult r = runTool({"-project", "42", "-source", dsn(Side::Source, sourceParams),
                             "-target", dsn(Side::Target, targetParams)},
                            env);
      if (c.Kept) {
        ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
        EXPECT_EQ(target().value(query), *c.Kept);
        continue;
      }
      EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
      ASSERT_FALSE(r.Lines.empty());
      EXPECT_EQ(r.Lines.back(), c.Line);
      EXPECT_EQ(source().dumpTables(), sourceBefore);
      EXPECT_EQ(target().dumpTables(), targetBefore);
    }
  }
};

TEST_F(ValueChecks, CharTargetsTakeEveryValueWithoutTrailingBlanks) {
  // UUIDs in VARCHAR(64) into CHAR(36), the common design.
  const std::string uuid = "'0f8e2a34-1c9d-4b7e-9a61-3d2c5b8e7f10'";
  runCases(
      "ALTER TABLE m_stream_messages MODIFY agent_gen_message_id CHAR(36) NULL; ALTER TABLE "
      "m_task_messages MODIFY agent_message_id CHAR(36) NULL",
      "UPDATE m_stream_messages SET agent_gen_message_id = VALUE; UPDATE m_task_messages SET "
      "agent_message_id = VALUE",
      "SELECT CONCAT_WS('|', (SELECT CONCAT('[', agent_gen_message_id, ']') FROM "
      "m_stream_messages), (SELECT CONCAT('[', agent_message_id, ']') FROM m_task_messages))",
      {
          {uuid, "[0f8e2a34-1c9d-4b7e-9a61-3d2c5b8e7f10]|[0f8e2a34-1c9d-4b7e-9a61-3d2c5b8e7f10]"},
          {"' lead\\t'", "[ lead\t]|[ lead\t]"},
          {"NULL", ""},
          {"'abc '", std::nullopt,
           atItsRow("stream messages", "m_stream_messages.agent_gen_message_id", "\"abc \"",
                    "m_stream_messages id 7", kBlanks)},
      });
}

TEST_F(ValueChecks, EnumAndSetTargetsTakeExactlyTheirOwnMembers) {
  const std::string intoEnum =
      "ALTER TABLE m_stream_messages MODIFY type ENUM('text','chunk','ctx','task') NOT NULL";
  runCases(intoEnum, "UPDATE m_stream_messages SET type = VALUE",
           "SELECT type FROM m_stream_messages",
           {
               {"'chunk'", "chunk"},
               {"'Chunk'", std::nullopt,
                atItsRow("stream messages", "m_stream_messages.type", "\"Chunk\"",
                         "m_stream_messages id 7", kNoMember)},
               {"'text '", std::nullopt,
                atItsRow("stream messages", "m_stream_messages.type", "\"text \"",
                         "m_stream_messages id 7", kNoMember)},
               {"'2'", std::nullopt,
                atItsRow("stream messages", "m_stream_messages.type", "\"2\"",
                         "m_stream_messages id 7", kNoMember)},
           });
  // An ENUM source whose members the target lacks in part: the values decide.
  runCases("ALTER TABLE m_task_messages MODIFY task_status ENUM('open','done') NULL",
           "ALTER TABLE m_task_messages MODIFY task_status ENUM('open','done','Open') NULL; "
           "UPDATE m_task_messages SET task_status = VALUE",
           "SELECT COALESCE(CONCAT('[', task_status, ']'), 'null') FROM m_task_messages",
           {
               {"'done'", "[done]"},
               {"NULL", "null"},
               {"'Open'", std::nullopt,
                atItsRow("task messages", "m_task_messages.task_status", "\"Open\"",
                         "m_task_messages id 70", kNoMember)},
           });
  runCases("ALTER TABLE m_task_messages MODIFY task_status SET('a','b','c') NULL",
           "UPDATE m_task_messages SET task_status = VALUE",
           "SELECT CONCAT('[', task_status, ']') FROM m_task_messages",
           {
               {"'a,c'", "[a,c]"},
               {"''", "[]"},
               {"'c,a'", std::nullopt,
                atItsRow("task messages", "m_task_messages.task_status", "\"c,a\"",
                         "m_task_messages id 70", kNotTheSet)},
               {"'a,a'", std::nullopt,
                atItsRow("task messages", "m_task_messages.task_status", "\"a,a\"",
                         "m_task_messages id 70", kNotTheSet)},
               {"'B'", std::nullopt,
                atItsRow("task messages", "m_task_messages.task_status", "\"B\"",
                         "m_task_messages id 70", kNotTheSet)},
           });
}

TEST_F(ValueChecks, ANullIntoTimestampNotNullFailsItsRow) {
  const std::string intoTimestamp =
      "ALTER TABLE m_task_messages MODIFY task_status TIMESTAMP NOT NULL DEFAULT "
      "CURRENT_TIMESTAMP";
  const std::string line =
      atItsRow("task messages", "m_task_messages.task_status", "NULL", "m_task_messages id 70",
               "a TIMESTAMP NOT NULL column stores the current time for NULL");
  for (const char* defaults : {"1", "0"}) {
    SCOPED_TRACE(defaults);
    const std::string params =
        kDefaultParams + "&explicit_defaults_for_timestamp=" + std::string(defaults);
    runCases(intoTimestamp, "UPDATE m_task_messages SET task_status = VALUE",
             "SELECT task_status FROM m_task_messages",
             {
                 {"NULL", std::nullopt, line},
                 // A nullable source column whose rows hold no NULL copies.
                 {"'2024-05-06 07:08:09'", "2024-05-06 07:08:09"},
             },
             kDefaultParams, params);
  }
  // Where the target column takes NULL, NULL is what it stores.
  runCases("ALTER TABLE m_task_messages MODIFY task_status TIMESTAMP NULL DEFAULT NULL",
           "UPDATE m_task_messages SET task_status = VALUE",
           "SELECT COALESCE(task_status, 'null') FROM m_task_messages", {{"NULL", "null"}});
}

TEST_F(ValueChecks, ANoteThatAValueWasCutFailsItsRow) {
  runCases("ALTER TABLE m_stream_messages MODIFY sender_agent_type VARCHAR(5) NULL",
           "UPDATE m_stream_messages SET sender_agent_type = VALUE",
           "SELECT CONCAT('[', sender_agent_type, ']') FROM m_stream_messages",
           {
               {"'abc  '", "[abc  ]"},
               {"'abcde'", "[abcde]"},
               {"'abc   '", std::nullopt,
                "Migration failed: failed to migrate stream messages: the target changed the copy "
                "of m_stream_messages id 7: Note 1265: Data truncated for column "
                "'sender_agent_type' at row 1"},
           });
}

TEST_F(ValueChecks, TargetSessionsThatHideChangesAreRefused) {
  const std::string emptyIsNull =
      "The target session's sql_mode has EMPTY_STRING_IS_NULL, so the "
      "source's empty texts would be stored as NULL; remove "
      "EMPTY_STRING_IS_NULL from the target session's sql_mode (the "
      "string's sql_mode or the server's global)";
  const std::string noNotes =
      "The target session's sql_notes is 0, so the target would neither count nor list the notes "
      "by which it tells of a value it cut; remove sql_notes from the target string and the "
      "target server's global settings (SET GLOBAL sql_notes = ON)";
  const std::string empties =
      "SELECT CONCAT_WS('|', (SELECT CONCAT('[', sender_id, '][', metadata, ']') FROM "
      "m_stream_messages), (SELECT COUNT(*) FROM m_stream_messages))";
  struct SessionCase {
    std::string Target;   // the target string's parameters after the default ones
    std::string Refusal;  // empty: copies
  };
  const SessionCase cases[] = {
      {"sql_mode=CONCAT(@@sql_mode,%27,EMPTY_STRING_IS_NULL%27)", emptyIsNull},
      {"sql_mode=%27EMPTY_STRING_IS_NULL%27", emptyIsNull},
      {"sql_notes=0", noNotes},
      // The nearest sound sessions.
      {"sql_notes=1", ""},
      {"sql_mode=CONCAT(@@sql_mode,%27,TIME_ROUND_FRACTIONAL,ANSI_QUOTES%27)", ""},
      {"sql_mode=%27%27", ""},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.Target);
    source().resetTables();
    target().resetTables();
    source().exec(kProject);
    target().exec(kEarlierCopy);
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, {}, kDefaultParams, kDefaultParams + "&" + c.Target);
    if (c.Refusal.empty()) {
      ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
      EXPECT_EQ(target().value(empties), "[][]|1");
      continue;
    }
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines, std::vector<std::string>{c.Refusal}) << r.Stderr;
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }
  // The mode in the source session changes no value read.
  source().resetTables();
  target().resetTables();
  source().exec(kProject);
  RunResult r = migrate(42, {}, kDefaultParams + "&sql_mode=%27EMPTY_STRING_IS_NULL%27");
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(target().value(empties), "[][]|1");
}

TEST_F(ValueChecks, RoundedFractionsFailTheirRowAsCutOnesDo) {
  runCases("",
           "ALTER TABLE m_stream_messages MODIFY received_at VARCHAR(40) NOT NULL; UPDATE "
           "m_stream_messages SET received_at = VALUE",
           "SELECT received_at FROM m_stream_messages",
           {
               {"'2024-05-06 07:08:09.000'", "2024-05-06 07:08:09"},
               {"'2024-05-06 07:08:09.5'", std::nullopt,
                atItsRow("stream messages", "m_stream_messages.received_at",
                         "\"2024-05-06 07:08:09.5\"", "m_stream_messages id 7",
                         "the target column keeps 0 fractional digits of a second")},
           },
           kDefaultParams,
           kDefaultParams + "&sql_mode=CONCAT(@@sql_mode,%27,TIME_ROUND_FRACTIONAL%27)");
}

const std::string kDateTimes =
    "SELECT CONCAT_WS('|', (SELECT CONCAT_WS(',', message_timestamp, received_at) FROM "
    "m_stream_messages), (SELECT CONCAT_WS(',', message_timestamp, received_at) FROM "
    "m_stream_contents), (SELECT CONCAT_WS(',', message_timestamp, received_at) FROM "
    "m_context_messages), (SELECT CONCAT_WS(',', message_timestamp, received_at) FROM "
    "m_task_messages))";

std::string setDateTimes() {
  std::string sql;
  for (const char* table :
       {"m_stream_messages", "m_stream_contents", "m_context_messages", "m_task_messages"}) {
    sql += std::string(sql.empty() ? "" : "; ") + "UPDATE " + table +
           " SET message_timestamp = VALUE, received_at = VALUE";
  }
  return sql;
}

std::string fourTimes(const std::string& pair) {
  return pair + "|" + pair + "|" + pair + "|" + pair;
}

TEST_F(ValueChecks, DateTimesInAGapOfLocKeepTheirDigits) {
  // Europe/Berlin skips from 02:00 to 03:00 on 2024-03-31.
  const std::string gap = "2024-03-31 02:30:00";
  const std::string written = fourTimes("2024-03-31 02:30:00.000000,2024-03-31 02:30:00");
  runCases("", setDateTimes(), kDateTimes, {{"'" + gap + "'", written}},
           "charset=utf8mb4&parseTime=True&loc=Local", kDefaultParams, {{"TZ", "Europe/Berlin"}});
  runCases("", setDateTimes(), kDateTimes, {{"'" + gap + "'", written}},
           "charset=utf8mb4&parseTime=True&loc=Europe%2FBerlin");
  // The hour before the gap and the repeated autumn hour kept their digits already.
  runCases("", setDateTimes(), kDateTimes,
           {{"'2024-10-27 02:30:00'", fourTimes("2024-10-27 02:30:00.000000,2024-10-27 02:30:00")}},
           "charset=utf8mb4&parseTime=True&loc=Local", kDefaultParams, {{"TZ", "Europe/Berlin"}});

  // A date-time read as RFC 3339 text has no offset to give a time in the gap: its row fails.
  runCases("ALTER TABLE m_stream_messages MODIFY task_id VARCHAR(64) NULL",
           "ALTER TABLE m_stream_messages MODIFY task_id DATETIME NULL; UPDATE m_stream_messages "
           "SET task_id = VALUE",
           "SELECT task_id FROM m_stream_messages",
           {
               {"'2024-03-31 01:30:00'", "2024-03-31T01:30:00+01:00"},
               {"'" + gap + "'", std::nullopt,
                "Migration failed: failed to migrate stream messages: sql: Scan error on column "
                "index 10, name \"task_id\": the source's 2024-03-31 02:30:00 is no real date and "
                "time in the zone of loc, so its RFC 3339 text would name another"},
           },
           "charset=utf8mb4&parseTime=True&loc=Local", kDefaultParams, {{"TZ", "Europe/Berlin"}});
}

TEST_F(ValueChecks, DatesOfARelaxedSourceKeepTheirDigits) {
  // Kept by a source in a relaxed mode; the digits go to the target, which stores them where its
  // mode allows and refuses them loudly where not, never another date.
  const std::string relaxed = "SET SESSION sql_mode = 'ALLOW_INVALID_DATES'; " + setDateTimes();
  for (const char* date : {"2024-02-30 10:00:00", "2024-04-31 00:00:00"}) {
    runCases("", relaxed, kDateTimes,
             {{std::string("'") + date + "'",
               fourTimes(std::string(date) + ".000000," + std::string(date))}},
             kDefaultParams,
             kDefaultParams + "&sql_mode=CONCAT(@@sql_mode,%27,ALLOW_INVALID_DATES%27)");
  }
  runCases("", relaxed, kDateTimes,
           {{"'2024-02-30 10:00:00'", std::nullopt,
             "Migration failed: failed to migrate stream messages: Error 1292 (22007): Incorrect "
             "datetime value: '2024-02-30 10:00:00' for column `" +
                 Database + "`.`m_stream_messages`.`message_timestamp` at row 1"}});
}

}  // namespace
}  // namespace testsupport
