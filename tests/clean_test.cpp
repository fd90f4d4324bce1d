/*
 * Runs the migration tool against a prepared source and target and checks which rows its clean-up
 * step deletes, which it keeps and what it logs. A test seeds rows with SQL text built by the
 * small helpers, calls migrate, then compares the lines of step 0 and the rows left in the target.
 * A successful run goes on to copy the source after cleaning, so final counts include the fresh
 * copy as well as the rows that were kept. The parameterised test at the end repeats one large
 * clean-up under two sets of connection parameters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

// The lines that step 0 writes between its heading and its result line.
std::vector<std::string> cleanLines(const RunResult& r) {
  std::vector<std::string> out;
  bool inside = false;
  for (const auto& l : r.Lines) {
    if (l == "Step 0: Cleaning existing data in target database...") {
      inside = true;
    } else if (l == "  Existing data cleaned" || l.starts_with("Step 1")) {
      // Collecting ends at the result line or, if the step printed none, at the first line of step
      // 1. A log without the step's heading gives an empty vector, because nothing is kept before
      // it.
      break;
    } else if (inside) {
      out.push_back(l);
    }
  }
  return out;
}

// Gives back SQL text without running it, so callers can join statements with semicolons and send
// them in one exec. The explicit id lets children and later checks name the parent.
std::string parent(int id, int project) {
  return insertRow("m_stream_messages",
                   {{"id", std::to_string(id)}, {"project_id", std::to_string(project)}});
}

// A content row names no project and belongs to one only through its parent, so the clean-up has
// to find it by parent id.
std::string content(int mainId) {
  return insertRow("m_stream_contents", {{"main_message_id", std::to_string(mainId)}});
}

// Task and context messages carry a parent id and a project id, and the two need not agree: parent
// 3 with project 42 gives a row of project 42 under a parent that the tests below put in project
// 43.
std::string child(const std::string& table, int mainId, int project) {
  return insertRow(table, {{"main_message_id", std::to_string(mainId)},
                           {"project_id", std::to_string(project)}});
}

class Clean : public ServerTest {};

TEST_F(Clean, WithoutParentsDeletesNothingAtAll) {
  // Children carry the project's id, but without a parent the project counts as absent.
  target().exec(child("m_task_messages", 5, 42) + ";" + child("m_context_messages", 5, 42));
  // This test puts nothing in the source, so the run has no rows to add and the whole dump can be
  // compared instead of counts.
  std::string before = target().dumpTables();
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(cleanLines(r), std::vector<std::string>{
                               "  No existing data found for this project in target database"});
  EXPECT_EQ(target().dumpTables(), before);
}

TEST_F(Clean, ParentsWithoutChildrenLogOnlyTheirOwnDeletion) {
  source().exec(parent(50, 42));
  target().exec(parent(1, 42) + ";" + parent(2, 42) + ";" + parent(3, 43));
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // A table from which nothing was deleted gets no line, so no "Deleted 0 task messages" may
  // appear.
  EXPECT_EQ(cleanLines(r), (std::vector<std::string>{"  Found 2 existing stream messages to clean",
                                                     "  Deleted 2 stream messages"}));
  // Of ids 1 to 3 only parent 3 of project 43 stays. The next count adds the copy of source parent
  // 50, which makes 2.
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE id IN (1, 2, 3)"), 1u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 2u);
}

TEST_F(Clean, DeletesTheProjectFromEveryTableAndNothingElse) {
  source().exec(parent(50, 42));
  target().exec(parent(1, 42) + ";" + parent(2, 42) + ";" + parent(3, 43) + ";" + content(1) + ";" +
                content(1) + ";" + content(2) + ";" + content(3) + ";" +
                child("m_task_messages", 1, 42) + ";" +
                // The project's own rows go whatever parent they name.
                child("m_task_messages", 3, 42) + ";" + child("m_task_messages", 999, 42) + ";" +
                child("m_task_messages", 3, 43) + ";" + child("m_context_messages", 2, 42) + ";" +
                child("m_context_messages", 3, 43));
  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  // Three task messages go because their own project is 42, under parents 1, 3 and 999. Three
  // contents go through their parents: two of parent 1 and one of parent 2.
  EXPECT_EQ(cleanLines(r), (std::vector<std::string>{
                               "  Found 2 existing stream messages to clean",
                               "  Deleted 3 task messages",
                               "  Deleted 1 context messages",
                               "  Deleted 3 stream contents",
                               "  Deleted 2 stream messages",
                           }));
  // The copy of the source's parent 50 takes a new id; of the earlier rows only 3 remains.
  EXPECT_EQ(target().rows("SELECT id, project_id FROM m_stream_messages WHERE id IN (1, 2, 3)"),
            (std::vector<Row>{{"3", "43"}}));
  // The source's parent 50 has no children, so whatever is left in the child tables was there
  // before the run.
  EXPECT_EQ(target().rows("SELECT main_message_id FROM m_stream_contents"),
            (std::vector<Row>{{"3"}}));
  EXPECT_EQ(target().rows("SELECT main_message_id, project_id FROM m_task_messages"),
            (std::vector<Row>{{"3", "43"}}));
  EXPECT_EQ(target().rows("SELECT main_message_id, project_id FROM m_context_messages"),
            (std::vector<Row>{{"3", "43"}}));
}

TEST_F(Clean, FailingDeletionLeavesTheTargetUnchanged) {
  // A row of another table that the context message may not be deleted from under.
  target().exec(parent(1, 42) + ";" + content(1) + ";" + child("m_task_messages", 1, 42) + ";" +
                child("m_context_messages", 1, 42) +
                ";CREATE TABLE pins (context_id BIGINT UNSIGNED, FOREIGN KEY (context_id) "
                "REFERENCES m_context_messages (id) ON DELETE RESTRICT) ENGINE=InnoDB"
                ";INSERT INTO pins SELECT id FROM m_context_messages");
  std::string before = target().dumpTables();
  RunResult r = migrate(42);
  EXPECT_EQ(r.ExitCode, 1);
  // Only the start is compared, because the server's message continues with details of the
  // constraint that refused the deletion.
  EXPECT_TRUE(r.Lines.back().starts_with(
      "Migration failed: failed to clean existing data: failed to delete context messages: "
      "Error 1451 (23000): Cannot delete or update a parent row"))
      << r.Stderr;
  // The task messages were deleted before the failure; the rollback brings them back.
  EXPECT_EQ(target().dumpTables(), before);
}

TEST_F(Clean, RerunReplacesTheCopyUnderNewIds) {
  source().exec(parent(7, 42) + ";" + parent(8, 42) + ";" + content(7) + ";" +
                child("m_task_messages", 8, 42) + ";" + child("m_context_messages", 7, 42));
  ASSERT_EQ(migrate(42).ExitCode, 0);
  auto firstIds = target().rows("SELECT id FROM m_stream_messages ORDER BY id");
  // Describes the copy without its ids: one row for each parent with its number of contents, task
  // and context messages. Rows are ordered by id, so the comparison also needs both runs to insert
  // the parents in the same order.
  auto shape = [&] {
    return target().rows(
        "SELECT p.content, "
        "(SELECT COUNT(*) FROM m_stream_contents c WHERE c.main_message_id = p.id), "
        "(SELECT COUNT(*) FROM m_task_messages c WHERE c.main_message_id = p.id), "
        "(SELECT COUNT(*) FROM m_context_messages c WHERE c.main_message_id = p.id) "
        "FROM m_stream_messages p ORDER BY p.id");
  };
  auto first = shape();

  RunResult r = migrate(42);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(cleanLines(r), (std::vector<std::string>{
                               "  Found 2 existing stream messages to clean",
                               "  Deleted 1 task messages",
                               "  Deleted 1 context messages",
                               "  Deleted 1 stream contents",
                               "  Deleted 2 stream messages",
                           }));
  EXPECT_EQ(shape(), first);
  auto secondIds = target().rows("SELECT id FROM m_stream_messages ORDER BY id");
  ASSERT_EQ(secondIds.size(), 2u);
  // The lists are compared as a whole, so one differing id is enough to pass.
  EXPECT_NE(secondIds, firstIds);
}

// More parents than one prepared statement can carry placeholders for.
class CleanMany : public ServerTest, public ::testing::WithParamInterface<std::string> {};

// A prepared statement counts its placeholders in 16 bits, at most 65535, so a single list of
// 70000 parent ids would not fit. The clean-up must still delete all of them and report one total
// for each table.
TEST_P(CleanMany, DeletesTheContentsOfSeventyThousandParents) {
  target().exec(
      insertSelect("m_stream_messages", {{"id", "seq"}, {"project_id", "42"}},
                   "FROM seq_1_to_70000") +
      ";" + insertSelect("m_stream_contents", {{"main_message_id", "seq"}}, "FROM seq_1_to_70000") +
      ";" + parent(70001, 43) + ";" + content(70001));
  source().exec(parent(7, 42) + ";" + content(7));
  RunResult r = migrate(42, {}, GetParam(), GetParam());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(cleanLines(r),
            (std::vector<std::string>{"  Found 70000 existing stream messages to clean",
                                      "  Deleted 70000 stream contents",
                                      "  Deleted 70000 stream messages"}));
  // The two are parent 70001 of project 43, which stays, and the new copy of source parent 7. The
  // contents add up the same way.
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 2u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents"), 2u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_contents WHERE main_message_id = 70001"),
            1u);
}

INSTANTIATE_TEST_SUITE_P(Protocols, CleanMany,
                         ::testing::Values(kDefaultParams,
                                           kDefaultParams + "&interpolateParams=true"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // parameter string itself cannot serve as one.
                           return info.param.find("interpolate") == std::string::npos ? "binary"
                                                                                      : "text";
                         });

}  // namespace
}  // namespace testsupport
