// A three-node Galera cluster as the target. The cluster replicates a transaction only when it
// commits, certifies it against what other nodes committed meanwhile, and hands out ids by its
// own auto-increment step, so all-or-nothing must hold across the nodes: a run leaves every
// node with the same complete copy, or every node as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/topology.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kNodes = {"galera1", "galera2", "galera3"};
const std::string kInsertContents = "INSERT INTO m_stream_contents";
const std::string kDone = "Migration completed successfully!";

class Galera : public TopologyTest {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(restoreCluster()) << "the Galera cluster is not whole";
    for (const std::string& name : kNodes) Nodes.push_back(*topologyServer(name));
    freshDatabase(Nodes[0])->exec(kOldCopyRows);
    // The tool may be pointed at any node: each has applied the database and its rows first.
    for (size_t node = 1; node < Nodes.size(); ++node) open(Nodes[node]);
    Before = dump(0);
  }

  void TearDown() override {
    // A test that killed a node or changed a limit leaves the cluster whole for the next one.
    if (Nodes.empty()) return;
    if (!restoreCluster()) ADD_FAILURE() << "the Galera cluster could not be made whole again";
    Db(Nodes[0]).exec("SET GLOBAL wsrep_max_ws_rows = 0");
  }

  std::string dump(size_t node) { return open(Nodes[node])->dumpTables(); }

  std::string sourceDsn() const { return tcpDsn(Source, Database); }
  std::string targetDsn(size_t node, std::optional<uint16_t> port = std::nullopt) const {
    return tcpDsn(Nodes[node], Database, kDefaultParams, port);
  }
  std::vector<std::string> args(size_t node, std::optional<uint16_t> port = std::nullopt) const {
    return {"-project", "42", "-source", sourceDsn(), "-target", targetDsn(node, port)};
  }

  // Expects every listed node to hold `expected` (all four tables, ids included).
  void expectNodesHold(const std::vector<size_t>& nodes, const std::string& expected) {
    for (size_t node : nodes) EXPECT_EQ(dump(node), expected) << "on " << kNodes[node];
  }

  // Waits until the proxy has seen `command` arrive (it holds it there).
  static bool waitForCommand(const FaultProxy& proxy, const std::string& command) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& seen : proxy.commandLog()) {
        if (seen.starts_with(command)) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::vector<ServerInfo> Nodes;
  std::string Before;
};

TEST_F(Galera, CopyToOneNodeReachesEveryNodeWithTheClusterIdsAndRepointedChildren) {
  const size_t written = 1;
  RunResult r = runTool(args(written));
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(), kDone);
  EXPECT_NE(std::find(r.Lines.begin(), r.Lines.end(),
                      "Warning: main_message_id 8 not found in mapping, skipping context "
                      "message id 55"),
            r.Lines.end())
      << r.Stderr;

  const std::string after = dump(written);
  expectNodesHold({0, 1, 2}, after);

  auto target = open(Nodes[written]);
  EXPECT_EQ(projectFingerprint(*target), projectFingerprint(*SourceDb));
  EXPECT_EQ(danglingChildren(*target), "");
  EXPECT_EQ(target->count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 3u);
  EXPECT_EQ(target->count("SELECT COUNT(*) FROM m_stream_messages WHERE id IN (100, 101)"), 0u);
  EXPECT_EQ(target->count("SELECT COUNT(*) FROM m_stream_messages WHERE id = 102") +
                target->count("SELECT COUNT(*) FROM m_stream_contents WHERE id = 202") +
                target->count("SELECT COUNT(*) FROM m_context_messages WHERE id = 301") +
                target->count("SELECT COUNT(*) FROM m_task_messages WHERE id = 401"),
            4u);

  // Every row the run wrote carries an id of the written node's series, parents and children
  // alike: the ids came from the node, and the children point at the ids their parents got.
  const uint64_t step = target->count("SELECT @@auto_increment_increment");
  const uint64_t offset = target->count("SELECT @@auto_increment_offset");
  ASSERT_EQ(step, 3u) << "the cluster's auto-increment control is off";
  const std::string series = " % " + std::to_string(step) + " <> " + std::to_string(offset % step);
  EXPECT_EQ(
      target->count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42 AND id" + series),
      0u);
  EXPECT_EQ(target->count("SELECT COUNT(*) FROM m_stream_contents c JOIN m_stream_messages p ON "
                          "p.id = c.main_message_id WHERE p.project_id = 42 AND (c.id" +
                          series + " OR c.main_message_id" + series + ")"),
            0u);
  for (const std::string table : {"m_context_messages", "m_task_messages"}) {
    EXPECT_EQ(target->count("SELECT COUNT(*) FROM " + table + " WHERE project_id = 42 AND (id" +
                            series + " OR main_message_id" + series + ")"),
              0u)
        << table;
  }
}

TEST_F(Galera, TwoNodesAreOneDatabaseButTwoDatabasesOfTheClusterAreNot) {
  // The same database through two nodes: the clean-up on one would replicate to the other.
  RunResult r =
      runTool({"-project", "42", "-source", tcpDsn(Nodes[1], Database), "-target", targetDsn(0)});
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(r.Lines,
            std::vector<std::string>{"Source and target reach the same database \"" + Database +
                                     "\" on one server; refusing to copy it onto itself"})
      << r.Stderr;
  expectNodesHold({0, 1, 2}, Before);

  // Another database of the cluster is another database.
  const std::string other = Database + "_other";
  Db(Nodes[1]).exec("DROP DATABASE IF EXISTS `" + other + "`; CREATE DATABASE `" + other + "`");
  {
    Db source(Nodes[1], other);
    source.resetTables();
    source.exec(kProjectRows);
  }
  r = runTool({"-project", "42", "-source", tcpDsn(Nodes[1], other), "-target", targetDsn(0)});
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(open(Nodes[0])->count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"),
            3u);
  Db(Nodes[1]).exec("DROP DATABASE `" + other + "`");
}

TEST_F(Galera, WrittenNodeKilledInStepTwoFailsWithTheClientTextAndLeavesTheOthersAsTheyWere) {
  FaultProxy proxy("127.0.0.1", Nodes[0].Port);
  proxy.addRule({.Match = FaultRule::Command::Prepare,
                 .Sql = kInsertContents,
                 .Prefix = true,
                 .Do = FaultRule::Action::Delay,
                 .Delay = 60s});
  BackgroundRun run(args(0, proxy.port()));
  ASSERT_TRUE(waitForCommand(proxy, "PREPARE " + kInsertContents));
  ASSERT_TRUE(killServer("galera1"));
  RunResult r = run.wait(60s);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to migrate stream contents: Lost connection to server "
            "during query (target 127.0.0.1:" +
                std::to_string(proxy.port()) + ")");

  ASSERT_TRUE(waitForCluster(Nodes[1], 2, 60s));
  expectNodesHold({1, 2}, Before);
  ASSERT_TRUE(restoreCluster());
  expectNodesHold({0}, Before);
}

TEST_F(Galera, AnotherNodeKilledDuringTheRunLeavesTheRunToCompleteOnTheLiveNodes) {
  FaultProxy proxy("127.0.0.1", Nodes[0].Port);
  proxy.addRule({.Match = FaultRule::Command::Prepare,
                 .Sql = kInsertContents,
                 .Prefix = true,
                 .Do = FaultRule::Action::Delay,
                 .Delay = 2s});
  BackgroundRun run(args(0, proxy.port()));
  ASSERT_TRUE(waitForCommand(proxy, "PREPARE " + kInsertContents));
  ASSERT_TRUE(killServer("galera3"));
  RunResult r = run.wait(120s);
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Lines.back(), kDone);

  ASSERT_TRUE(waitForCluster(Nodes[0], 2, 60s));
  const std::string after = dump(0);
  expectNodesHold({1}, after);
  auto target = open(Nodes[0]);
  EXPECT_EQ(projectFingerprint(*target), projectFingerprint(*SourceDb));
  EXPECT_EQ(danglingChildren(*target), "");
  // The node that was down catches up with the copy when it comes back.
  ASSERT_TRUE(restoreCluster());
  expectNodesHold({2}, after);
}

TEST_F(Galera, ConflictingWriteOnAnotherNodeFailsTheTargetCommitAndNoNodeHoldsAPartialCopy) {
  FaultProxy proxy("127.0.0.1", Nodes[0].Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "COMMIT",
                 .Do = FaultRule::Action::Delay,
                 .Delay = 5s});
  BackgroundRun run(args(0, proxy.port()));
  ASSERT_TRUE(waitForCommand(proxy, "QUERY COMMIT"));
  // Row 100 is one that the run deleted in step 0 and has not committed yet. Another node
  // changes it and commits first; once node 1 has applied that change, the run's transaction
  // has lost and its commit must fail.
  open(Nodes[1])->exec("UPDATE m_stream_messages SET content = 'changed on node 2' WHERE id = 100");
  EXPECT_EQ(open(Nodes[0])->value("SELECT content FROM m_stream_messages WHERE id = 100"),
            "changed on node 2");
  RunResult r = run.wait(60s);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to commit target transaction: Error 1213 (40001): Deadlock "
            "found when trying to get lock; try restarting transaction");

  // With the other node's change undone, every node is as it was before the run.
  open(Nodes[1])->exec("UPDATE m_stream_messages SET content = 'old copy' WHERE id = 100");
  expectNodesHold({0, 1, 2}, Before);
}

// The project's named lock lives in one node's memory: a second run of the project against
// another node does not wait for it. The rows both delete are what keeps them apart there: the
// node that commits second loses certification, so one complete copy stands on every node.
TEST_F(Galera, TwoRunsOfOneProjectAgainstTwoNodesLeaveOneCopyByCertificationAlone) {
  FaultProxy proxy("127.0.0.1", Nodes[0].Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "COMMIT",
                 .Do = FaultRule::Action::Delay,
                 .Delay = 5s});
  BackgroundRun first(args(0, proxy.port()));
  ASSERT_TRUE(waitForCommand(proxy, "QUERY COMMIT"));
  RunResult second = runTool(args(1));
  EXPECT_EQ(second.ExitCode, 0) << second.Stderr;
  RunResult r = first.wait(60s);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to commit target transaction: Error 1213 (40001): Deadlock "
            "found when trying to get lock; try restarting transaction");
  const std::string after = dump(1);
  expectNodesHold({0, 1, 2}, after);
  auto target = open(Nodes[1]);
  EXPECT_EQ(projectFingerprint(*target), projectFingerprint(*SourceDb));
  EXPECT_EQ(danglingChildren(*target), "");
  EXPECT_EQ(target->count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 3u);
}

TEST_F(Galera, ProjectBeyondTheWriteSetRowLimitFailsClearlyAndWritesNothing) {
  SourceDb->exec(bulkProjectRows(50));
  Db(Nodes[0]).exec("SET GLOBAL wsrep_max_ws_rows = 20");
  RunResult r = runTool(args(0));
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  ASSERT_FALSE(r.Lines.empty());
  EXPECT_EQ(r.Lines.back(),
            "Migration failed: failed to migrate stream messages: Error 1180 (HY000): "
            "wsrep_max_ws_rows exceeded");
  Db(Nodes[0]).exec("SET GLOBAL wsrep_max_ws_rows = 0");
  expectNodesHold({0, 1, 2}, Before);
}

}  // namespace
}  // namespace testsupport
