// The check against -source and -target given the wrong way round: per date-time column of the
// parents, the target's newest value against the latest the copy could write from the source's
// newest (its fraction cut or kept, a zero date as 0001-01-01 00:00:00, NULL lowest); a target
// later in any column is refused with nothing deleted, and a target the copy itself could have
// written is replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

// A parent of project 42 with its three date-time columns.
std::string parent(const std::string& id, const std::string& uid, const std::string& message,
                   const std::string& received, const std::string& created) {
  return insertRow("m_stream_messages", {{"id", id},
                                         {"uid", uid},
                                         {"project_id", "42"},
                                         {"message_timestamp", message},
                                         {"received_at", received},
                                         {"created_at", created}});
}

std::string sideOf(Side s, const std::string& database) {
  return server(s)->User + "@" + server(s)->Host + ":" + std::to_string(server(s)->Port) + "/" +
         database;
}

class SwapGuard : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    // NULLs and zero dates, as tables made elsewhere and relaxed modes hold them.
    for (Db* db : {&source(), &target()}) {
      db->allowNulls();
      db->exec("SET SESSION sql_mode = ''");
    }
  }

  void reset() {
    for (Db* db : {&source(), &target()}) {
      db->exec(
          "DELETE FROM m_stream_messages; DELETE FROM m_stream_contents; DELETE FROM "
          "m_context_messages; DELETE FROM m_task_messages");
    }
  }

  std::string refusal(const std::string& column, const std::string& targetValue,
                      const std::string& sourceValue, bool swapped = false) const {
    const Side from = swapped ? Side::Target : Side::Source;
    const Side to = swapped ? Side::Source : Side::Target;
    return "Refusing to replace project 42: the target " + sideOf(to, Database) +
           " holds messages newer than any the source " + sideOf(from, Database) + " would copy (" +
           column + " " + targetValue + " against " + sourceValue +
           "); -source and -target may be swapped. Nothing was deleted. If the replacement is "
           "intended, remove the target's copy of project 42 first (README: Removing a "
           "project's copy from a target) and run again";
  }
};

struct CopiedCase {
  const char* Name;
  std::string Source, Target;
};

struct RefusedCase {
  const char* Name;
  std::string Source, Target;
  std::string Column, TargetValue, SourceValue;
};

TEST_F(SwapGuard, ATargetLaterInAnyColumnThanTheCopyWouldWriteIsRefused) {
  const std::string zero = "'0000-00-00 00:00:00'";
  const std::string year2025 = "'2025-03-01 09:00:00'";
  const RefusedCase cases[] = {
      {"a source of zero dates", parent("7", "501", zero, zero, "'2024-01-01 00:00:00'"),
       parent("70", "501", year2025, year2025, year2025), "message_timestamp",
       "2025-03-01 09:00:00", "0001-01-01 00:00:00"},
      {"a source of NULLs", parent("7", "501", "NULL", "NULL", "NULL"),
       parent("70", "501", year2025, year2025, year2025), "message_timestamp",
       "2025-03-01 09:00:00", "NULL"},
      {"a source far ahead in one column, a year behind in the others",
       parent("7", "501", "'2024-06-01 10:00:00'", "'2024-06-01 10:00:00'",
              "'2037-12-31 00:00:00'"),
       parent("70", "501", "'2025-06-01 10:00:00'", "'2025-06-01 10:00:00'",
              "'2025-06-01 10:00:00'"),
       "message_timestamp", "2025-06-01 10:00:00", "2024-06-01 10:00:00"},
      {"a target later in the last column only",
       parent("7", "501", "'2024-06-01 10:00:00'", "'2024-06-01 10:00:00'",
              "'2024-06-01 10:00:00'"),
       parent("70", "501", "'2024-06-01 10:00:00'", "'2024-06-01 10:00:00'",
              "'2024-06-01 10:00:01'"),
       "created_at", "2024-06-01 10:00:01", "2024-06-01 10:00:00"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    reset();
    source().exec(c.Source);
    target().exec(c.Target);
    const std::string sourceBefore = source().dumpTables();
    const std::string targetBefore = target().dumpTables();
    RunResult r = migrate(42);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines, std::vector<std::string>{refusal(c.Column, c.TargetValue, c.SourceValue)})
        << r.Stderr;
    EXPECT_EQ(source().dumpTables(), sourceBefore);
    EXPECT_EQ(target().dumpTables(), targetBefore);
  }

  // Beside them, a target the copy itself could have written is replaced.
  const CopiedCase replaced[] = {
      {"an empty target",
       parent("7", "501", "'2024-06-01 10:00:00.500000'", "'2024-06-01 10:00:00'",
              "'2024-06-01 10:00:00'"),
       ""},
      {"a target older in every column",
       parent("7", "501", "'2024-06-01 10:00:00'", "'2024-06-01 10:00:00'",
              "'2024-06-01 10:00:00'"),
       parent("70", "501", "'2024-05-31 10:00:00.900000'", "'2024-05-31 10:00:00'",
              "'2024-05-31 10:00:00'")},
      {"a target holding the source's own fractions",
       parent("7", "501", "'2024-06-01 10:00:00.500000'", "'2024-06-01 10:00:00'",
              "'2024-06-01 10:00:00'"),
       parent("70", "501", "'2024-06-01 10:00:00.500000'", "'2024-06-01 10:00:00'",
              "'2024-06-01 10:00:00'")},
  };
  for (const CopiedCase& c : replaced) {
    SCOPED_TRACE(c.Name);
    reset();
    source().exec(c.Source);
    if (!c.Target.empty()) target().exec(c.Target);
    RunResult r = migrate(42);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 1u);
  }

  // A re-run over the tool's own copy, of fractions and zero dates, is never later. (A NULL in
  // these columns ends a copy at its read.)
  reset();
  source().exec(
      parent("7", "501", zero, zero, "'2024-06-01 10:00:00'") + ";" +
      parent("8", "502", "'2024-06-01 10:00:00.750000'", zero, "'2024-06-01 10:00:00.250000'"));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    RunResult r = migrate(42);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().value("SELECT GROUP_CONCAT(CONCAT_WS('|', message_timestamp, received_at, "
                             "created_at) ORDER BY uid) FROM m_stream_messages"),
              "0001-01-01 00:00:00.000000|0001-01-01 00:00:00|2024-06-01 10:00:00,2024-06-01 "
              "10:00:00.000000|0001-01-01 00:00:00|2024-06-01 10:00:00");
  }
}

// Right after a copy, the same strings swapped differ only by the fractions the copy cut: the
// real source is refused as a target, and its seven uids are kept.
TEST_F(SwapGuard, TheSameStringsSwappedRightAfterACopyAreRefused) {
  std::string seeds;
  for (int i = 0; i < 7; ++i) {
    if (i > 0) seeds += ";";
    const std::string at = "'2024-06-01 10:00:0" + std::to_string(i) + ".250000'";
    seeds += parent(std::to_string(7 + i), std::to_string(501 + i), at, at, at);
  }
  source().exec(seeds);
  RunResult r = migrate(42, {"-uid", "77"});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  const std::string before = source().dumpTables();
  r = migrate(42, {"-source", dsn(Side::Target), "-target", dsn(Side::Source)});
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(r.Lines,
            std::vector<std::string>{refusal("message_timestamp", "2024-06-01 10:00:06.250000",
                                             "2024-06-01 10:00:06", true)})
      << r.Stderr;
  EXPECT_EQ(source().dumpTables(), before);
  EXPECT_EQ(source().count("SELECT COUNT(DISTINCT uid) FROM m_stream_messages"), 7u);
}

}  // namespace
}  // namespace testsupport
