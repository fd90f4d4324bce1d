// The one zone rule for TIMESTAMP columns: a session's zone, named or SYSTEM, is one fixed
// offset when its offset does not change over the project's TIMESTAMP values, and only the
// session of a side with a TIMESTAMP column of the copy is judged. Refusals come before step 0
// with both databases unchanged; the setups beside them copy with every instant or digit kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

constexpr const char* kTables[] = {"m_stream_messages", "m_stream_contents", "m_context_messages",
                                   "m_task_messages"};

// 2024-01-15 12:00:00, 2024-02-01 12:00:00, 2024-07-01 12:00:00 and 2024-08-01 12:00:00 UTC.
constexpr const char* kJanuary = "1705320000";
constexpr const char* kFebruary = "1706788800";
constexpr const char* kJuly = "1719835200";
constexpr const char* kAugust = "1722513600";

// Project 42: parent 7 at `first` with a row in each child table, parent 8 at `second`.
std::string projectAt(const std::string& first, const std::string& second) {
  const std::string a = "FROM_UNIXTIME(" + first + ")";
  const std::string b = "FROM_UNIXTIME(" + second + ")";
  return insertRows("m_stream_messages", {{{"id", "7"}, {"project_id", "42"}, {"created_at", a}},
                                          {{"id", "8"}, {"project_id", "42"}, {"created_at", b}}}) +
         ";" + insertRow("m_stream_contents", {{"main_message_id", "7"}, {"created_at", a}}) + ";" +
         insertRow("m_context_messages",
                   {{"main_message_id", "7"}, {"project_id", "42"}, {"created_at", a}}) +
         ";" +
         insertRow("m_task_messages",
                   {{"main_message_id", "8"}, {"project_id", "42"}, {"created_at", b}});
}

const std::string kEarlierCopy =
    insertRow("m_stream_messages", {{"id", "100"}, {"project_id", "42"}});

// Every created_at of the four tables as the tests' +00:00 sessions read it.
std::string createdAt(Db& db) {
  std::string out;
  for (const char* table : kTables) {
    out += db.value(std::string("SELECT GROUP_CONCAT(CAST(created_at AS CHAR) ORDER BY "
                                "created_at) FROM ") +
                    table)
               .value_or("NULL") +
           ";";
  }
  return out;
}

void makeDateTimes(Db& db) {
  for (const char* table : kTables) {
    db.exec(std::string("ALTER TABLE ") + table + " MODIFY created_at DATETIME NOT NULL");
  }
}

std::string withZone(const std::string& zone) {
  return kDefaultParams + "&time_zone=%27" + zone + "%27";
}

const std::string kBerlin = withZone("Europe%2FBerlin");
const std::string kUtc = withZone("%2B00:00");

class TimestampZones : public ServerTest {
 protected:
  // The lines of a run refused before step 0, inside its transactions.
  std::vector<std::string> refusedInRun(const std::string& line) const {
    return {"Starting migration for project_id=42", sidesLine(),
            "Run stopped before the target commit: nothing of it was committed; the target "
            "holds what it held before the run",
            "Migration failed: " + line};
  }
};

struct ZoneCase {
  const char* Name;
  std::string SourceParams, TargetParams;
  bool SourceDateTime = false, TargetDateTime = false;  // created_at DATETIME on that side
  const char* First;
  const char* Second;
  std::string Refusal;  // empty: copies
};

TEST_F(TimestampZones, ASessionIsJudgedByItsOffsetsOverTheProjectsValuesAndOnlyWhereOneIsRead) {
  const ZoneCase cases[] = {
      {"Etc/UTC on both sides", withZone("Etc%2FUTC"), withZone("Etc%2FUTC"), false, false,
       kJanuary, kJuly, ""},
      {"the same summer-time zone on both sides, every value in one summer", kBerlin, kBerlin,
       false, false, kJuly, kAugust, ""},
      {"a summer-time zone on the source, whose DATETIME values no zone reads", kBerlin, kUtc, true,
       false, kJanuary, kJuly, ""},
      {"a summer-time zone on the target, whose DATETIME columns no zone writes", kUtc, kBerlin,
       false, true, kJanuary, kJuly, ""},
      {"a summer-time zone on the source only", kBerlin, kUtc, false, false, kJanuary, kJuly,
       "Column m_stream_messages.created_at is TIMESTAMP on the source, and the source session's "
       "time zone (Europe/Berlin) is not one fixed offset over the project's TIMESTAMP values "
       "(+01:00 at 2024-01-15 12:00:00 UTC, +02:00 at 2024-04-08 12:00:00 UTC), so values where "
       "its clocks change could move or merge; give both strings time_zone=%27%2B00%3A00%27"},
      // The digits of a DATETIME mean an instant within 14 hours of them read as UTC.
      {"DATETIME values written through a summer-time zone", kUtc, kBerlin, true, false, kJanuary,
       kJuly,
       "Column m_stream_messages.created_at is TIMESTAMP on the target, and the target session's "
       "time zone (Europe/Berlin) is not one fixed offset over the project's TIMESTAMP values "
       "(+01:00 at 2024-01-14 22:00:00 UTC, +02:00 at 2024-04-07 22:00:00 UTC), so values where "
       "its clocks change could move or merge; give the target string "
       "time_zone=%27%2B00%3A00%27"},
      // Both instants read 02:30 in Berlin, its clocks going back between them.
      {"the same summer-time zone on both sides over the hour it repeats", kBerlin, kBerlin, false,
       false, "1729989000", "1729992600",
       "Column m_stream_messages.created_at is TIMESTAMP on the source, and the source and target "
       "sessions' time zone (Europe/Berlin) is not one fixed offset, so instants an hour apart "
       "where its clocks go back would arrive as one; give both strings "
       "time_zone=%27%2B00%3A00%27"},
      {"the same summer-time zone on both sides across a change", kBerlin, kBerlin, false, false,
       kJanuary, kJuly,
       "Column m_stream_messages.created_at is TIMESTAMP on the source, and the source and target "
       "sessions' time zone (Europe/Berlin) is not one fixed offset, so instants an hour apart "
       "where its clocks go back would arrive as one; give both strings "
       "time_zone=%27%2B00%3A00%27"},
  };
  for (const ZoneCase& c : cases) {
    SCOPED_TRACE(c.Name);
    source().resetTables();
    target().resetTables();
    if (c.SourceDateTime) makeDateTimes(source());
    if (c.TargetDateTime) makeDateTimes(target());
    source().exec(projectAt(c.First, c.Second));
    target().exec(kEarlierCopy);
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42, {}, c.SourceParams, c.TargetParams);
    if (!c.Refusal.empty()) {
      EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
      EXPECT_EQ(r.Lines, refusedInRun(c.Refusal)) << r.Stderr;
      EXPECT_EQ(target().dumpTables(), targetBefore);
    } else {
      ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
      EXPECT_EQ(createdAt(target()), createdAt(source()));
      EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE id = 100"), 0u);
    }
    EXPECT_EQ(source().dumpTables(), sourceBefore);
  }
}

// A server started with TZ=UTC0BST,M3.5.0/1,M10.5.0 calls its zone UTC in January and is an
// hour ahead in July: the July instant would be stored an hour early on it, or read an hour late
// from it.
TEST_F(TimestampZones, ASystemZoneThatKeepsSummerTimeIsCaughtOnEitherSide) {
  REQUIRE_SERVERS_FOR(server(Side::Summer), "the summer-time test server");
  auto summer = freshDatabase(Side::Summer, Database);
  const std::string zone =
      "SYSTEM, the server's " + summer->value("SELECT @@system_time_zone").value();
  auto line = [&](const char* side) {
    return std::string(
               "Migration failed: Column m_stream_messages.created_at is TIMESTAMP on "
               "the ") +
           side + ", and the " + side + " session's time zone (" + zone +
           ") is not one fixed offset over the project's TIMESTAMP values (+00:00 at 2024-01-15 "
           "12:00:00 UTC, +01:00 at 2024-04-08 12:00:00 UTC), so values where its clocks change "
           "could move or merge; give both strings time_zone=%27%2B00%3A00%27";
  };
  auto summerDsn = [&](const std::string& params) {
    return testsupport::dsn(Side::Summer, params, std::nullopt, Database);
  };

  // Into the summer-time server.
  source().exec(projectAt(kJanuary, kJuly));
  summer->exec(kEarlierCopy);
  std::string before = summer->dumpTables();
  RunResult r = runTool(
      {"-project", "42", "-source", dsn(Side::Source), "-target", summerDsn(kDefaultParams)});
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(), line("target")) << r.Stderr;
  EXPECT_EQ(summer->dumpTables(), before);

  // Out of it.
  summer->resetTables();
  summer->exec(projectAt(kJanuary, kJuly));
  before = summer->dumpTables();
  const std::string targetBefore = target().dumpTables();
  r = runTool(
      {"-project", "42", "-source", summerDsn(kDefaultParams), "-target", dsn(Side::Target)});
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(), line("source")) << r.Stderr;
  EXPECT_EQ(summer->dumpTables(), before);
  EXPECT_EQ(target().dumpTables(), targetBefore);

  // At +00:00 its sessions copy both instants, and so does its own zone over winter values.
  r = runTool({"-project", "42", "-source", summerDsn(kUtc), "-target", dsn(Side::Target)});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(createdAt(target()), createdAt(*summer));
  summer->resetTables();
  summer->exec(projectAt(kJanuary, kFebruary));
  target().resetTables();
  r = runTool(
      {"-project", "42", "-source", summerDsn(kDefaultParams), "-target", dsn(Side::Target)});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(createdAt(target()), createdAt(*summer));
  EXPECT_EQ(target().value("SELECT GROUP_CONCAT(UNIX_TIMESTAMP(created_at) ORDER BY id) FROM "
                           "m_stream_messages"),
            std::string(kJanuary) + "," + kFebruary);
}

}  // namespace
}  // namespace testsupport
