/*
 * Runs the migration tool on real databases and checks that the copied rows equal the source's,
 * apart from the ids, the cut date-times and a replaced uid. The copy tests seed project 42 beside
 * rows of project 43, run migrate, and compare the log and the same projections of both sides,
 * with children tied to their parent's content because ids differ. The tests on written values
 * vary the connection parameters to see how date-times and date-like text arrive in the target.
 * The refusal tests spoil one source value or drop one target column, and expect a precise failure
 * message and a target that is unchanged after the run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

// Project 42 with parents 7, 9 and 11, project 43 with parent 8. Children cover
// NULL against empty text, 4-byte UTF-8, a multi-MiB content, the turn_id
// range, the largest unsigned uid, fractions of a second, orphans and
// children that point at another project's parent.
void seedSource(Db& db) {
  db.exec(R"sql(
INSERT INTO m_stream_messages (id, uid, project_id, sender_id, sender_agent_type, type,
  message_timestamp, agent_gen_message_id, content, formatted_content, task_id, task_status,
  turn_id, agent_message_id, source, metadata, received_at, created_at, `show`) VALUES
 (7, 18446744073709551615, 42, NULL, 'agent', 'text', '2024-05-06 07:08:09.999999', 'gen-7',
  'héllo 😀 \'quoted\' back\\slash', 'fmt-7', NULL, 'done', 2147483647, 'am-7', 'web', NULL,
  '2024-05-06 07:08:09', '2024-05-06 07:08:10', 1),
 (9, 5, 42, '', '', 'text', '2024-02-29 23:59:59.120000', NULL, '', '', '', NULL,
  -2147483648, NULL, '', '{"k": [1, 2]}', '2024-02-29 23:59:59', '2024-02-29 23:59:59', 0),
 (11, 6, 42, 'user-1', NULL, 'big', '2024-05-06 00:00:00', 'gen-11', REPEAT('0123456789abcdef', 196608),
  REPEAT('x', 100), 'task-1', 'running', NULL, 'am-11', 'api', 'm', '2024-05-06 00:00:00',
  '2024-05-06 00:00:00', -1),
 (8, 5, 43, 's', 'a', 'text', '2024-05-06 07:08:09', 'gen-8', 'other project', 'f', NULL, NULL,
  1, NULL, 'web', NULL, '2024-05-06 07:08:09', '2024-05-06 07:08:09', 1);
INSERT INTO m_stream_contents (id, main_message_id, agent_gen_message_id, type, content,
  formatted_content, metadata, message_timestamp, `show`, received_at, created_at) VALUES
 (100, 7, 'g', 'chunk', 'c-7-a', 'f', NULL, '2024-05-06 07:08:09.5', 1, '2024-05-06 07:08:09', '2024-05-06 07:08:09'),
 (101, 7, NULL, 'chunk', 'c-7-b 😀', '', '', '2024-05-06 07:08:10', 0, '2024-05-06 07:08:10', '2024-05-06 07:08:10'),
 (102, 11, 'g', 'chunk', 'c-11', 'f', 'meta', '2024-05-06 07:08:11', 1, '2024-05-06 07:08:11', '2024-05-06 07:08:11'),
 (103, 8, 'g', 'chunk', 'c-8 of another project', 'f', NULL, '2024-05-06 07:08:12', 1, '2024-05-06 07:08:12', '2024-05-06 07:08:12');
INSERT INTO m_context_messages (id, main_message_id, ownership, uid, project_id, turn_id,
  agent_message_id, sender_id, sender_agent_type, type, source, content, formatted_content,
  metadata, message_timestamp, agent_gen_message_id, `show`, received_at, created_at) VALUES
 (50, 7, 'user', 5, 42, 1, 'am', 's', 'a', 'text', 'web', NULL, NULL, NULL, '2024-05-06 07:08:09', NULL, 1, '2024-05-06 07:08:09', '2024-05-06 07:08:09'),
 (51, 9, 'agent', 6, 42, NULL, NULL, NULL, NULL, 'text', '', '', '', '', '2024-05-06 07:08:09.75', 'g', 0, '2024-05-06 07:08:09', '2024-05-06 07:08:09'),
 (55, 12, 'user', 5, 42, 1, NULL, NULL, NULL, 'text', 'web', 'orphan', NULL, NULL, '2024-05-06 07:08:09', NULL, 1, '2024-05-06 07:08:09', '2024-05-06 07:08:09'),
 (56, 8, 'user', 5, 42, 1, NULL, NULL, NULL, 'text', 'web', 'points at project 43', NULL, NULL, '2024-05-06 07:08:09', NULL, 1, '2024-05-06 07:08:09', '2024-05-06 07:08:09'),
 (57, 8, 'user', 5, 43, 1, NULL, NULL, NULL, 'text', 'web', 'project 43', NULL, NULL, '2024-05-06 07:08:09', NULL, 1, '2024-05-06 07:08:09', '2024-05-06 07:08:09');
INSERT INTO m_task_messages (id, main_message_id, uid, project_id, sender_id, sender_agent_type,
  type, message_timestamp, agent_gen_message_id, content, formatted_content, task_status,
  turn_id, agent_message_id, source, metadata, `show`, received_at, created_at) VALUES
 (70, 7, 5, 42, 's', NULL, 'task', '2024-05-06 07:08:09', NULL, 'task c', 'task f', 'done', 3, NULL, NULL, NULL, 1, '2024-05-06 07:08:09', '2024-05-06 07:08:09'),
 (71, 7, 5, 42, NULL, '', 'task', '2024-05-06 07:08:09', 'g', 'task c2', '', NULL, NULL, 'am', '', 'm', 0, '2024-05-06 07:08:09', '2024-05-06 07:08:09'),
 (72, 999, 5, 42, NULL, NULL, 'task', '2024-05-06 07:08:09', NULL, 'orphan', '', NULL, NULL, NULL, NULL, NULL, 0, '2024-05-06 07:08:09', '2024-05-06 07:08:09');
)sql");
}

// Rows of another project already in the target; a copy must leave them alone.
void seedTargetOtherProject(Db& db) {
  // The parent's id is fixed at 1 so that its content, which has no project column, can be counted
  // by main_message_id afterwards. It lies outside the source's ids, so the check that ids 7, 9
  // and 11 are absent is not disturbed by this row.
  db.exec(insertRow("m_stream_messages",
                    {{"id", "1"}, {"project_id", "43"}, {"content", "'target p43'"}}) +
          ";" +
          insertRow("m_stream_contents",
                    {{"main_message_id", "1"}, {"content", "'target p43 content'"}}) +
          ";" + insertRow("m_context_messages", {{"main_message_id", "1"}, {"project_id", "43"}}));
}

// Every copied column of a project's rows, each child keyed by its parent's
// content instead of its id, so the source and the target compare directly.
// `uid` and `childUid` are the expressions for the uid columns and `ts` turns
// a date-time column into text.
std::vector<std::string> projections(const std::string& uid, const std::string& childUid,
                                     const std::function<std::string(const std::string&)>& ts) {
  // The four queries come in the order of the copy: parents, contents, context messages, task
  // messages. HEX keeps NULL apart from empty text and makes the comparison independent of
  // collation, while SHA2 stands in for contents that may be megabytes long. The ORDER BY numbers
  // point at the content column or its hash, so both sides sort alike although their ids differ.
  // The joins of the last two also require parent and child to share the project, which drops
  // source rows 55, 56 and 72, just as the copy skips them.
  return {
      "SELECT " + uid + ", project_id, HEX(sender_id), HEX(sender_agent_type), HEX(type), " +
          ts("message_timestamp") +
          ", HEX(agent_gen_message_id), SHA2(content, 256), LENGTH(content), "
          "SHA2(formatted_content, 256), HEX(task_id), HEX(task_status), turn_id, "
          "HEX(agent_message_id), HEX(source), HEX(metadata), " +
          ts("received_at") + ", " + ts("created_at") +
          ", `show` FROM m_stream_messages WHERE project_id = 42 ORDER BY 8, 2",
      "SELECT SHA2(p.content, 256), HEX(c.agent_gen_message_id), HEX(c.type), HEX(c.content), "
      "HEX(c.formatted_content), HEX(c.metadata), " +
          ts("c.message_timestamp") + ", c.`show`, " + ts("c.received_at") + ", " +
          ts("c.created_at") +
          " FROM m_stream_contents c JOIN m_stream_messages p ON p.id = c.main_message_id "
          "WHERE p.project_id = 42 ORDER BY 4",
      "SELECT SHA2(p.content, 256), HEX(c.ownership), " + childUid +
          ", c.project_id, c.turn_id, HEX(c.agent_message_id), HEX(c.sender_id), "
          "HEX(c.sender_agent_type), HEX(c.type), HEX(c.source), HEX(c.content), "
          "HEX(c.formatted_content), HEX(c.metadata), " +
          ts("c.message_timestamp") + ", HEX(c.agent_gen_message_id), c.`show`, " +
          ts("c.received_at") + ", " + ts("c.created_at") +
          " FROM m_context_messages c JOIN m_stream_messages p ON p.id = c.main_message_id "
          "AND p.project_id = c.project_id WHERE c.project_id = 42 ORDER BY 11",
      "SELECT SHA2(p.content, 256), " + childUid +
          ", c.project_id, HEX(c.sender_id), HEX(c.sender_agent_type), HEX(c.type), " +
          ts("c.message_timestamp") +
          ", HEX(c.agent_gen_message_id), HEX(c.content), HEX(c.formatted_content), "
          "HEX(c.task_status), c.turn_id, HEX(c.agent_message_id), HEX(c.source), "
          "HEX(c.metadata), c.`show`, " +
          ts("c.received_at") + ", " + ts("c.created_at") +
          " FROM m_task_messages c JOIN m_stream_messages p ON p.id = c.main_message_id "
          "AND p.project_id = c.project_id WHERE c.project_id = 42 ORDER BY 9",
  };
}

// The expected log without the line about the two sides and without the uid line, which the test
// inserts. Content 103 hangs on project 43's parent 8 and causes no warning, whereas context 56
// names project 42 itself and is therefore read and then skipped. The last three numbers of the
// summary agree with this: 0 contents, 2 context messages and 1 task message skipped.
const std::vector<std::string> kCopyLog = {
    "Starting migration for project_id=42",
    "Step 0: Cleaning existing data in target database...",
    "  No existing data found for this project in target database",
    "  Existing data cleaned",
    "Step 1: Migrating m_stream_messages...",
    "  Migrated 3 stream messages",
    "Step 2: Migrating m_stream_contents...",
    "  Migrated 3 stream contents",
    "Step 3: Migrating m_context_messages...",
    "Warning: main_message_id 12 not found in mapping, skipping context message id 55",
    "Warning: main_message_id 8 not found in mapping, skipping context message id 56",
    "  Migrated 2 context messages",
    "Step 4: Migrating m_task_messages...",
    "Warning: main_message_id 999 not found in mapping, skipping task message id 72",
    "  Migrated 2 task messages",
    summaryLine(3, 3, 2, 2, {0, 2, 1}),
    "Migration completed successfully!",
};

// One run of the copy test. Name also becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct CopyCase {
  const char* Name;
  std::string Params;  // for both sides
  // Without a value the run gets no -uid argument and the source's uids must arrive unchanged.
  std::optional<uint64_t> NewUID;
};

// A failure message names the case, not the struct's bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.Name; }

class Copy : public ServerTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(Copy, CopiesTheProjectExactlyAndRemapsParents) {
  const CopyCase& c = GetParam();
  seedSource(source());
  seedTargetOtherProject(target());
  // All columns of the other project's parent are kept for comparison after the run. The size
  // check makes sure that the later equality does not merely compare two empty results.
  const std::vector<Row> otherParents =
      target().rows("SELECT * FROM m_stream_messages WHERE project_id = 43");
  ASSERT_EQ(otherParents.size(), 1u);

  std::vector<std::string> extra;
  if (c.NewUID) extra = {"-uid", std::to_string(*c.NewUID)};
  RunResult r = migrate(42, extra, c.Params, c.Params);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  std::vector<std::string> expectedLog = kCopyLog;
  // The order of the two insertions matters: the line about the sides goes in at index 1, right
  // after the starting line, and the uid line then follows it at index 2.
  expectedLog.insert(expectedLog.begin() + 1, sidesLine());
  if (c.NewUID) {
    expectedLog.insert(expectedLog.begin() + 2,
                       "Will replace UID with: " + std::to_string(*c.NewUID));
  }
  // The times in the summary differ from run to run and are masked first. Joining the lines into
  // one string lets a mismatch show as a text difference.
  EXPECT_EQ(joinLines(maskSummaryTimes(r.Lines)), joinLines(expectedLog));

  // The date-times are written cut to the second, the uids replaced when asked; the rest as read.
  std::string newUid = c.NewUID ? std::to_string(*c.NewUID) : "";
  // These expressions run on the source and describe what the target should hold. With a new uid
  // the column is replaced by the number itself, so 77 is selected for each row whatever the
  // source has.
  auto want = projections(c.NewUID ? newUid : "uid", c.NewUID ? newUid : "c.uid",
                          [](const std::string& col) {
                            // The zeros are literal text in the format, so the fraction is cut and
                            // not rounded: 07:08:09.999999 is expected as 07:08:09.000000, not as
                            // 07:08:10.
                            return "DATE_FORMAT(" + col + ", '%Y-%m-%d %H:%i:%s.000000')";
                          });
  // The target is read with its real fraction through %f, so a fraction that was copied along
  // would show as a difference.
  auto got = projections("uid", "c.uid", [](const std::string& col) {
    return "DATE_FORMAT(" + col + ", '%Y-%m-%d %H:%i:%s.%f')";
  });
  // Both lists have the same order, so index i is the same table on both sides. The target's query
  // is printed to tell which table differs.
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(target().rows(got[i]), source().rows(want[i])) << got[i];
  }
  // Fixed counts back up the comparison above, which two equally empty results would also satisfy.
  // The 3 contents are 100 and 101 of parent 7 and 102 of parent 11.
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 3u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents c JOIN m_stream_messages p "
                           "ON p.id = c.main_message_id WHERE p.project_id = 42"),
            3u);

  // Target ids are the target's own, never the source's.
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE id IN (7, 9, 11)"), 0u);
  // The other project's rows in the target are untouched.
  EXPECT_EQ(target().rows("SELECT * FROM m_stream_messages WHERE project_id = 43"), otherParents);
  // For the children a count is enough to show that the one context message and the one content
  // seeded under parent 1 are still there.
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_context_messages WHERE project_id = 43"), 1u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents WHERE main_message_id = 1"), 1u);
}

// Runs with and without a replaced uid are crossed with both ways of sending parameters. The
// replacement 18446744073709551615 is the largest unsigned 64-bit value, so it has to survive both
// the command line and the binding as a parameter.
INSTANTIATE_TEST_SUITE_P(
    Protocols, Copy,
    ::testing::Values(CopyCase{"binary", kDefaultParams, std::nullopt},
                      CopyCase{"text", kDefaultParams + "&interpolateParams=true", std::nullopt},
                      CopyCase{"binaryNewUid", kDefaultParams, 18446744073709551615ULL},
                      CopyCase{"textNewUid", kDefaultParams + "&interpolateParams=true", 77}),
    [](const auto& info) { return std::string(info.param.Name); });

// What the operator's own settings change in what is written: the source's loc
// is the zone its date-times are built in, yet a wall-clock time in that zone's
// spring-forward gap keeps its digits, which carry no zone; a text column holding
// RFC 3339 text is no date-time column and is copied unchanged.
class Written : public ServerTest {};

TEST_F(Written, SourceLocKeepsTheDigitsOfGapTimesAndTextKeepsRfc3339) {
  // 02:30 on 2024-03-31 does not exist in Berlin: the clocks went from 02:00 to 03:00.
  const std::string gap = "'2024-03-31 02:30:00'";
  // The inner quotes belong to the SQL literal. The value resembles a date-time with fraction and
  // offset, so any rewriting of the content columns would be visible.
  const std::string rfc3339 = "'2024-05-06T07:08:09.5+02:00'";
  source().exec(insertRow("m_stream_messages", {{"id", "3"},
                                                {"project_id", "42"},
                                                {"message_timestamp", gap},
                                                {"content", rfc3339},
                                                {"formatted_content", "'2024-05-06T07:08:09Z'"},
                                                {"received_at", gap}}) +
                ";" +
                insertRow("m_context_messages", {{"id", "4"},
                                                 {"main_message_id", "3"},
                                                 {"project_id", "42"},
                                                 {"content", rfc3339},
                                                 {"message_timestamp", gap}}));
  struct Case {
    const char* Loc;
    const char* Written;
  };
  // The slash of the zone name is escaped as %2F because it stands inside a connection parameter.
  // Both zones expect the same digits; a shift out of the gap would give 01:30 or 03:30 for
  // Berlin. The second run first removes the copy made by the first, so one row is expected each
  // time.
  for (const Case& c : {Case{"UTC", "2024-03-31 02:30:00.000000"},
                        Case{"Europe%2FBerlin", "2024-03-31 02:30:00.000000"}}) {
    SCOPED_TRACE(c.Loc);
    RunResult r =
        migrate(42, {}, std::string("charset=utf8mb4&parseTime=True&loc=") + c.Loc, kDefaultParams);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    // received_at is read back without a fraction, so only the first 19 characters of the expected
    // text apply: "2024-03-31 02:30:00".
    EXPECT_EQ(target().rows("SELECT message_timestamp, received_at, content, formatted_content "
                            "FROM m_stream_messages WHERE project_id = 42"),
              (std::vector<Row>{{c.Written, std::string(c.Written).substr(0, 19),
                                 "2024-05-06T07:08:09.5+02:00", "2024-05-06T07:08:09Z"}}));
    EXPECT_EQ(target().rows("SELECT message_timestamp, content FROM m_context_messages "
                            "WHERE project_id = 42"),
              (std::vector<Row>{{c.Written, "2024-05-06T07:08:09.5+02:00"}}));
  }
}

// Date-time text read as text reaches formatTimestamp through the tool: a text column holding
// RFC 3339 (over both protocols), and date-time columns read with parseTime off, which arrive in
// the server's own text and are written unchanged, fraction and zero date included.
TEST_F(Written, DateTimeTextReadAsTextIsNormalisedOnlyWhenRfc3339) {
  struct Case {
    const char* Source;
    const char* Written;
  };
  // An offset is dropped and not applied: 23:30:00-02:00 stays 23:30:00 and does not become 01:30
  // of the next day. A one-digit hour is accepted and padded, and a comma may introduce the
  // fraction. Text that is no valid RFC 3339 time is left as it is, such as 30 February, a time
  // without a zone, a plain word or empty text.
  const std::vector<Case> texts = {
      {"2024-05-06T07:08:09+08:00", "2024-05-06 07:08:09"},
      {"2024-05-06T07:08:09.5Z", "2024-05-06 07:08:09"},
      {"2024-05-06T23:30:00-02:00", "2024-05-06 23:30:00"},
      {"2024-05-06T7:08:09Z", "2024-05-06 07:08:09"},
      {"2024-05-06T07:08:09,5Z", "2024-05-06 07:08:09"},
      {"2024-05-06 07:08:09", "2024-05-06 07:08:09"},
      {"2024-02-30T00:00:00Z", "2024-02-30T00:00:00Z"},
      {"2024-05-06T07:08:09", "2024-05-06T07:08:09"},
      {"yesterday", "yesterday"},
      {"", ""},
  };
  // Both sides need the text column: the source to hold values such as "yesterday", and the target
  // to show exactly which characters were written.
  for (Db* db : {&source(), &target()}) {
    db->exec("ALTER TABLE m_stream_messages MODIFY message_timestamp VARCHAR(40) NOT NULL");
  }
  std::vector<Fields> rows;
  for (size_t i = 0; i < texts.size(); ++i) {
    // The same text goes into content, which is copied unchanged, so a result row shows both the
    // input and what became of it. Ids start at 1 and follow the order of the cases.
    rows.push_back({{"id", std::to_string(i + 1)},
                    {"project_id", "42"},
                    {"message_timestamp", sqlText(texts[i].Source)},
                    {"content", sqlText(texts[i].Source)}});
  }
  source().exec(insertRows("m_stream_messages", rows));
  std::vector<Row> want;
  for (const Case& c : texts) want.push_back({c.Source, c.Written});
  // Each pass replaces the copy of the one before, so the result holds the cases once. Ordering by
  // the target's new ids matches the cases only if the parents are inserted in the order of their
  // source ids.
  for (const std::string& params : {kDefaultParams, kDefaultParams + "&interpolateParams=true"}) {
    SCOPED_TRACE(params);
    RunResult r = migrate(42, {}, params, params);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    EXPECT_EQ(target().rows("SELECT content, message_timestamp FROM m_stream_messages "
                            "WHERE project_id = 42 ORDER BY id"),
              want);
  }
}

TEST_F(Written, ParseTimeOffWritesTheServersTextUnchangedZeroAndInvalidDatesIncluded) {
  // Setting sql_mode replaces the server's whole mode, so the strict and zero-date checks go as
  // well and 30 February is accepted. The encoded quotes %27 are part of the value, since the
  // driver passes it on in a SET statement.
  const std::string relaxed = "&sql_mode=%27ALLOW_INVALID_DATES%27";
  const std::string textRead = "charset=utf8mb4&parseTime=False&loc=UTC" + relaxed;
  const std::string timeRead = kDefaultParams + relaxed;
  source().exec("SET SESSION sql_mode = 'ALLOW_INVALID_DATES'");
  // The parameters above apply to the tool's own sessions, so the seeding session had to be
  // relaxed separately before these rows could be stored. They cover a fraction, the zero date and
  // days that do not exist, 30 February and 31 April.
  source().exec(
      insertRows("m_stream_messages", {{{"id", "1"},
                                        {"project_id", "42"},
                                        {"content", "'fraction'"},
                                        {"message_timestamp", "'2024-05-06 07:08:09.120000'"},
                                        {"received_at", "'2024-05-06 07:08:09'"}},
                                       {{"id", "2"},
                                        {"project_id", "42"},
                                        {"content", "'zero'"},
                                        {"message_timestamp", "'0000-00-00 00:00:00'"},
                                        {"received_at", "'0000-00-00 00:00:00'"}},
                                       {{"id", "3"},
                                        {"project_id", "42"},
                                        {"content", "'invalid'"},
                                        {"message_timestamp", "'2024-02-30 10:00:00.5'"},
                                        {"received_at", "'2024-04-31 23:59:59'"}}}));
  // The cast returns the stored digits as text. Sorting by content gives fraction, invalid, zero,
  // which is the order of the expected rows and not that of the source ids.
  const std::string written =
      "SELECT content, CAST(message_timestamp AS CHAR), CAST(received_at AS CHAR) "
      "FROM m_stream_messages WHERE project_id = 42 ORDER BY content";
  // Only the source is read as text; the target keeps the other parameters. Both ways of sending
  // parameters must write the same digits.
  for (const std::string& params : {textRead, textRead + "&interpolateParams=true"}) {
    SCOPED_TRACE(params);
    RunResult r = migrate(42, {}, params, timeRead);
    ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
    // The stored .5 comes back as .500000 because the column shows six fractional digits.
    EXPECT_EQ(target().rows(written),
              (std::vector<Row>{{"fraction", "2024-05-06 07:08:09.120000", "2024-05-06 07:08:09"},
                                {"invalid", "2024-02-30 10:00:00.500000", "2024-04-31 23:59:59"},
                                {"zero", "0000-00-00 00:00:00.000000", "0000-00-00 00:00:00"}}));
  }
  // Read as time values instead, the fraction is cut and the zero date becomes the zero time.
  source().exec("DELETE FROM m_stream_messages WHERE id = 3");
  // The row with the invalid dates is removed beforehand, so this run covers just the fraction and
  // the zero date. Now the source's parameters have parseTime on.
  RunResult r = migrate(42, {}, timeRead, timeRead);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // The first row loses its .120000. The year 1 is Go's zero time, which the driver returns for a
  // zero date, so here the written value differs from the source's.
  EXPECT_EQ(target().rows(written),
            (std::vector<Row>{{"fraction", "2024-05-06 07:08:09.000000", "2024-05-06 07:08:09"},
                              {"zero", "0001-01-01 00:00:00.000000", "0001-01-01 00:00:00"}}));
}

// A row that cannot be read ends the run in its step, with the row reader's
// message behind the step's words, and the target keeps nothing of the run.
struct RefusalCase {
  // Names the test, with the same limits on characters as in the copy cases.
  const char* Name;
  std::string Sql;  // applied to the seeded source
  std::string Failure;
  // Empty when the run is refused before it prints the heading of any step.
  std::string LastHeading;
  std::string TargetSql;  // applied to the target before the run
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.Name; }

class Refusal : public ServerTest, public ::testing::WithParamInterface<RefusalCase> {};

// The order of preparation matters. The source is seeded and opened to NULLs before the case's
// statement runs, because several cases set a column such as uid or content to NULL. The target's
// own change comes before the dump, so a dropped column counts as part of the starting state and
// not as an effect of the run.
TEST_P(Refusal, EndsTheRunAndLeavesTheTargetUnchanged) {
  const RefusalCase& c = GetParam();
  seedSource(source());
  source().allowNulls();
  source().exec(c.Sql);
  seedTargetOtherProject(target());
  if (!c.TargetSql.empty()) target().exec(c.TargetSql);
  std::string before = target().dumpTables();

  // A replacement uid is passed in all cases to show that it does not spare the source's uid from
  // being read: a NULL there still ends the run.
  RunResult r = migrate(42, {"-uid", "9"});
  EXPECT_EQ(r.ExitCode, 1);
  ASSERT_FALSE(r.Lines.empty());
  std::string failure = c.Failure;
  if (size_t at = failure.find("'DB."); at != std::string::npos)
    failure.replace(at + 1, 2, Database);
  EXPECT_EQ(r.Lines.back(), "Migration failed: " + failure);
  // The failing step's heading is the last heading; it has no result line.
  std::string lastHeading;
  // Later headings overwrite earlier ones, so the last one remains. A log without headings leaves
  // the string empty, as the missing-column case expects.
  for (const auto& l : r.Lines) {
    if (l.starts_with("Step ")) lastHeading = l;
  }
  EXPECT_EQ(lastHeading, c.LastHeading);
  // In the cases that fail at step 2 or later, parents had already been copied when the error
  // came, so equality here needs the whole run to be rolled back.
  EXPECT_EQ(target().dumpTables(), before);
}

// Column indexes in the messages count from 0 with id first, so uid of a parent is index 1. The
// turn_id 2147483648 is one more than a signed 32-bit integer can hold. The orphan case shows that
// a row is read in full before its parent is looked up: context 55 would otherwise just be skipped
// with a warning. In the last case SELECT 1 leaves the source as seeded, and the 3 rows are tasks
// 70, 71 and 72, the orphan included.
INSTANTIATE_TEST_SUITE_P(
    Rows, Refusal,
    ::testing::Values(
        RefusalCase{"NullUidDespiteReplacement",
                    "UPDATE m_stream_messages SET uid = NULL WHERE id = 9",
                    "failed to migrate stream messages: failed to read m_stream_messages id 9: "
                    "sql: Scan error on column index 1, name "
                    "\"uid\": converting NULL to uint64 is unsupported",
                    "Step 1: Migrating m_stream_messages...", ""},
        RefusalCase{"NullContentInParent",
                    "UPDATE m_stream_messages SET content = NULL WHERE id = 11",
                    "failed to migrate stream messages: failed to read m_stream_messages id 11: "
                    "sql: Scan error on column index 8, name "
                    "\"content\": converting NULL to string is unsupported",
                    "Step 1: Migrating m_stream_messages...", ""},
        RefusalCase{"TurnIdOutOfRange",
                    "UPDATE m_stream_messages SET turn_id = 2147483648 WHERE id = 7",
                    "failed to migrate stream messages: failed to read m_stream_messages id 7: "
                    "sql: Scan error on column index 12, name "
                    "\"turn_id\": converting \"2147483648\" to int32: value out of range",
                    "Step 1: Migrating m_stream_messages...", ""},
        RefusalCase{"NullShowInContent",
                    "UPDATE m_stream_contents SET `show` = NULL WHERE id = 101",
                    "failed to migrate stream contents: failed to read m_stream_contents id 101: "
                    "sql: Scan error on column index 8, name "
                    "\"show\": converting NULL to int is unsupported",
                    "Step 2: Migrating m_stream_contents...", ""},
        RefusalCase{"NullOwnershipInOrphan",
                    "UPDATE m_context_messages SET ownership = NULL WHERE id = 55",
                    "failed to migrate context messages: failed to read m_context_messages id 55: "
                    "sql: Scan error on column index 2, name "
                    "\"ownership\": converting NULL to string is unsupported",
                    "Step 3: Migrating m_context_messages...", ""},
        RefusalCase{"NullMainMessageIdInTask",
                    "UPDATE m_task_messages SET main_message_id = NULL WHERE id = 71",
                    "failed to migrate task messages: failed to read m_task_messages id 71: "
                    "sql: Scan error on column index 1, name "
                    "\"main_message_id\": converting NULL to uint64 is unsupported",
                    "Step 4: Migrating m_task_messages...", ""},
        // A column the insert names, missing on the target, is refused before anything is
        // deleted once the source shows rows to copy into it.
        RefusalCase{"MissingTargetColumn", "SELECT 1",
                    "target table m_task_messages has no column metadata, which the copy of the "
                    "project's 3 rows of m_task_messages inserts into; add it as "
                    "message_tables.sql (shipped with the tool) defines it",
                    "", "ALTER TABLE m_task_messages DROP COLUMN metadata"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace testsupport
