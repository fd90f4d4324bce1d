// Runs at once into one target: runs of different projects neither fail nor wait because of
// each other, and runs of one project are serialised, whatever the isolation level of the
// target session. Each target holds an earlier copy of the projects and a project no run names.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// `parents` parents of `project`, each with one content, context and task message, whose
// texts carry `tag` so that a copy can be told from the rows it replaced.
std::string projectRows(uint64_t project, int parents, const std::string& tag) {
  const std::string p = std::to_string(project);
  const std::string mine = "FROM m_stream_messages WHERE project_id = " + p;
  return insertSelect("m_stream_messages",
                      {{"uid", "seq"},
                       {"project_id", p},
                       {"content", "CONCAT('" + tag + "', seq)"},
                       {"agent_gen_message_id", "CONCAT('g', seq)"}},
                      "FROM seq_1_to_" + std::to_string(parents)) +
         ";" +
         insertSelect("m_stream_contents", {{"main_message_id", "id"}, {"content", "content"}},
                      mine) +
         ";" +
         insertSelect("m_context_messages",
                      {{"main_message_id", "id"}, {"project_id", p}, {"content", "content"}},
                      mine) +
         ";" +
         insertSelect("m_task_messages",
                      {{"main_message_id", "id"}, {"project_id", p}, {"content", "content"}}, mine);
}

// What the target holds of `project`, without the ids it assigned: each child with its
// parent's content, so that a child of the wrong parent or of none shows.
std::string projectShape(Db& db, uint64_t project) {
  const std::string p = std::to_string(project);
  std::string out;
  for (const std::string& sql :
       {"SELECT COUNT(*), COUNT(DISTINCT uid), MIN(content), MAX(content) FROM m_stream_messages "
        "WHERE project_id = " +
            p,
        "SELECT COUNT(*), SUM(c.content = m.content) FROM m_stream_contents c JOIN "
        "m_stream_messages m ON m.id = c.main_message_id WHERE m.project_id = " +
            p,
        "SELECT COUNT(*), SUM(c.content = m.content) FROM m_context_messages c JOIN "
        "m_stream_messages m ON m.id = c.main_message_id WHERE c.project_id = " +
            p,
        "SELECT COUNT(*), SUM(c.content = m.content) FROM m_task_messages c JOIN "
        "m_stream_messages m ON m.id = c.main_message_id WHERE c.project_id = " +
            p}) {
    for (const Row& row : db.rows(sql)) {
      for (const auto& v : row) out += v.value_or("NULL") + " ";
      out += "\n";
    }
  }
  return out;
}

const std::string kOrphans =
    "SELECT (SELECT COUNT(*) FROM m_stream_contents WHERE main_message_id NOT IN (SELECT id FROM "
    "m_stream_messages)) + (SELECT COUNT(*) FROM m_context_messages WHERE main_message_id NOT IN "
    "(SELECT id FROM m_stream_messages)) + (SELECT COUNT(*) FROM m_task_messages WHERE "
    "main_message_id NOT IN (SELECT id FROM m_stream_messages))";

// The target session's isolation level, from its string; empty: the server's repeatable read.
class ConcurrentRuns : public ServerTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string targetParams() const {
    return *GetParam() == '\0' ? kDefaultParams
                               : kDefaultParams + "&tx_isolation=%27" + GetParam() + "%27";
  }
  std::vector<std::string> args(uint64_t project, std::optional<uint16_t> port = std::nullopt) {
    return {"-project", std::to_string(project),
            "-source",  dsn(Side::Source),
            "-target",  dsn(Side::Target, targetParams(), port)};
  }
};

TEST_P(ConcurrentRuns, RunsOfFourProjectsAtOnceEachReplaceTheirOwnCopy) {
  constexpr int kParents = 3000;
  const std::vector<uint64_t> projects = {11, 12, 13, 14};
  for (uint64_t p : projects) {
    source().exec(projectRows(p, kParents, "new"));
    target().exec(projectRows(p, kParents, "old"));
  }
  target().exec(projectRows(99, 50, "other"));
  const std::string other = projectShape(target(), 99);

  std::vector<std::unique_ptr<BackgroundRun>> runs;
  for (uint64_t p : projects) runs.push_back(std::make_unique<BackgroundRun>(args(p)));
  for (size_t i = 0; i < runs.size(); ++i) {
    RunResult r = runs[i]->wait(120s);
    EXPECT_EQ(r.ExitCode, 0) << "project " << projects[i] << ": " << r.Stderr;
  }
  for (uint64_t p : projects) EXPECT_EQ(projectShape(target(), p), projectShape(source(), p));
  EXPECT_EQ(projectShape(target(), 99), other);
  EXPECT_EQ(target().count(kOrphans), 0u);
}

// The first run is held after its clean-up, at its first insert, while the second begins its
// own: where the target holds no row of the project the second has nothing to wait at but the
// project's lock, and without it both would find nothing and both would copy. The second waits
// for the first's commit, then replaces its copy whole.
TEST_P(ConcurrentRuns, TwoRunsOfOneProjectLeaveOneCompleteCopy) {
  for (bool earlierCopy : {false, true}) {
    SCOPED_TRACE(earlierCopy ? "with an earlier copy" : "into an empty target");
    target().exec(
        "DELETE FROM m_task_messages; DELETE FROM m_context_messages; DELETE FROM "
        "m_stream_contents; DELETE FROM m_stream_messages");
    source().exec(
        "DELETE FROM m_task_messages; DELETE FROM m_context_messages; DELETE FROM "
        "m_stream_contents; DELETE FROM m_stream_messages");
    source().exec(projectRows(42, 50, "new"));
    if (earlierCopy) target().exec(projectRows(42, 50, "old"));
    FaultProxy first(server(Side::Target)->Host, server(Side::Target)->Port);
    first.addRule({.Match = FaultRule::Command::Prepare,
                   .Sql = "INSERT INTO m_stream_messages",
                   .Prefix = true,
                   .Do = FaultRule::Action::Delay,
                   .Delay = 3s});
    FaultProxy second(server(Side::Target)->Host, server(Side::Target)->Port);
    auto logged = [](const FaultProxy& proxy, const std::string& head) {
      for (const std::string& command : proxy.commandLog()) {
        if (command.starts_with(head)) return true;
      }
      return false;
    };
    BackgroundRun a(args(42, first.port()));
    const std::string held = "PREPARE INSERT INTO m_stream_messages";
    for (int i = 0; i < 500 && !logged(first, held); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(logged(first, held));
    BackgroundRun b(args(42, second.port()));
    // The second run's clean-up has begun: at the project's lock, or at the old parents.
    auto cleaning = [&] {
      return logged(second, "PREPARE SELECT GET_LOCK") ||
             logged(second, "PREPARE SELECT id FROM m_stream_messages");
    };
    for (int i = 0; i < 500 && !cleaning(); ++i) std::this_thread::sleep_for(20ms);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(a.running()) << "the first run ended before the second began its clean-up";

    RunResult ra = a.wait();
    RunResult rb = b.wait();
    EXPECT_EQ(ra.ExitCode, 0) << ra.Stderr;
    EXPECT_EQ(rb.ExitCode, 0) << rb.Stderr;
    EXPECT_EQ(first.firedCount(), 1u);
    EXPECT_EQ(projectShape(target(), 42), projectShape(source(), 42));
    EXPECT_EQ(target().count(kOrphans), 0u);
    // The second found the first's copy and replaced it.
    EXPECT_NE(
        std::find(rb.Lines.begin(), rb.Lines.end(), "  Found 50 existing stream messages to clean"),
        rb.Lines.end())
        << rb.Stderr;
  }
}

class ProjectLock : public ServerTest {};

// Another session holding the project's lock longer than the target's lock-wait limit ends the
// run there, before anything is deleted; once it lets go, the same run copies.
TEST_F(ProjectLock, AWaitBeyondTheLockWaitLimitEndsTheRunBeforeAnyDeletion) {
  source().exec(projectRows(42, 5, "new") + ";" + projectRows(43, 5, "other"));
  target().exec(projectRows(42, 5, "old") + ";" + projectRows(43, 5, "old"));
  const std::string before = target().dumpTables();
  Db holder(Side::Target, Database);
  const std::string name = "LEFT(CONCAT('migrate-messages ', 42, ' ', DATABASE()), 64)";
  ASSERT_EQ(holder.value("SELECT GET_LOCK(" + name + ", 0)"), "1");
  const std::string limited = kDefaultParams + "&innodb_lock_wait_timeout=1";
  RunResult r = migrate(42, {}, kDefaultParams, limited);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to clean existing data: failed to take the project's lock: "
            "another run of project 42 into this database held it longer than the target's "
            "lock-wait limit (innodb_lock_wait_timeout)");
  EXPECT_EQ(target().dumpTables(), before);
  // Another project's run does not meet the lock.
  EXPECT_EQ(migrate(43, {}, kDefaultParams, limited).ExitCode, 0);

  ASSERT_EQ(holder.value("SELECT RELEASE_LOCK(" + name + ")"), "1");
  r = migrate(42, {}, kDefaultParams, limited);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(projectShape(target(), 42), projectShape(source(), 42));
}

INSTANTIATE_TEST_SUITE_P(Isolation, ConcurrentRuns,
                         ::testing::Values("", "READ-COMMITTED", "REPEATABLE-READ", "SERIALIZABLE"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return *info.param == '\0' ? std::string("ServerDefault")
                                  : std::string(info.param) == "READ-COMMITTED"
                                      ? std::string("ReadCommitted")
                                  : std::string(info.param) == "SERIALIZABLE"
                                      ? std::string("Serializable")
                                      : std::string("RepeatableRead");
                         });

}  // namespace
}  // namespace testsupport
