// A primary with a replica as the target, under row-based and under statement-based binary
// logging: what the run commits must reach the replica exactly, ids included (statement-based
// logging replays the inserts there and relies on the logged insert ids), and a failed run
// must reach neither. And a read-only replica as the source, read through an account that may
// only SELECT: the run completes and the replica is left as it was.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/topology.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

const std::string kDone = "Migration completed successfully!";

// BinlogFormat is compared as text with the primary's @@binlog_format, so it has to be spelt as
// the server reports it: "ROW", not "Row".
struct PairCase {
  const char* Name;
  const char* Primary;
  const char* Replica;
  const char* BinlogFormat;
};

// gtest finds this overload by argument lookup; without it a failing case would be printed as the
// raw bytes of four pointers.
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.Name; }

class Replication : public TopologyTest, public ::testing::WithParamInterface<PairCase> {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    // A skip or a fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before any server is looked up.
    if (IsSkipped() || HasFatalFailure()) return;
    Primary = *topologyServer(GetParam().Primary);
    Replica = *topologyServer(GetParam().Replica);
    PrimaryDb = freshDatabase(Primary);
    PrimaryDb->exec(kOldCopyRows);
    // A primary that logs in the other format would pass the tests below without covering the
    // format that the case is named after.
    ASSERT_EQ(PrimaryDb->value("SELECT @@binlog_format"), GetParam().BinlogFormat);
    // The replica gets the database by replication alone. The connection therefore opens without
    // one and selects it only after the wait; an earlier USE could meet a database that does not
    // exist yet.
    ReplicaDb = std::make_unique<Db>(Replica);
    ASSERT_TRUE(waitForReplica(*PrimaryDb, *ReplicaDb, 30s));
    ReplicaDb->exec("USE `" + Database + "`");
  }

  // With a port, the target string leads to a FaultProxy in front of the primary; without one the
  // run connects directly.
  std::vector<std::string> args(std::optional<uint16_t> port = std::nullopt) const {
    return {"-project", "42",
            "-source",  tcpDsn(Source, Database),
            "-target",  tcpDsn(Primary, Database, kDefaultParams, port)};
  }

  ServerInfo Primary;
  ServerInfo Replica;
  std::unique_ptr<Db> PrimaryDb;
  std::unique_ptr<Db> ReplicaDb;
};

TEST_P(Replication, ReplicaHoldsExactlyWhatThePrimaryHoldsAfterARun) {
  RunResult r = runTool(args());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Lines.back(), kDone);
  // The replica applies the log after the primary has committed, so a dump taken without this wait
  // could still show the old copy.
  ASSERT_TRUE(waitForReplica(*PrimaryDb, *ReplicaDb, 30s));
  const std::string onPrimary = PrimaryDb->dumpTables();
  EXPECT_EQ(ReplicaDb->dumpTables(), onPrimary);
  EXPECT_EQ(projectFingerprint(*PrimaryDb), projectFingerprint(*SourceDb));
  EXPECT_EQ(danglingChildren(*PrimaryDb), "");
  // Three is the size of the project alone: old-copy rows left beside the new ones would raise the
  // count.
  EXPECT_EQ(PrimaryDb->count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 3u);
}

TEST_P(Replication, FailedRunChangesNeitherThePrimaryNorTheReplica) {
  struct Fault {
    const char* Name;
    FaultRule Rule;
    std::string Failure;
    bool Lost = false;  // the failure then names the target at the proxy's address
  };
  // The first fault fails a statement inside the open transaction, matched by prefix because the
  // column list follows the table name. The second matches the whole text COMMIT and cuts the
  // connection before the primary gets to commit.
  const std::vector<Fault> faults = {
      {"task insert refused",
       {.Match = FaultRule::Command::Prepare,
        .Sql = "INSERT INTO m_task_messages",
        .Prefix = true,
        .Do = FaultRule::Action::Error,
        .Code = 1213,
        .SqlState = "40001",
        .Message = "Deadlock found when trying to get lock; try restarting transaction"},
       "Migration failed: failed to migrate task messages: Error 1213 (40001): Deadlock found "
       "when trying to get lock; try restarting transaction"},
      {"target commit lost",
       {.Match = FaultRule::Command::Query, .Sql = "COMMIT", .Do = FaultRule::Action::Drop},
       "Migration failed: failed to commit target transaction: Lost connection to server during "
       "query",
       true},
  };
  const std::string before = PrimaryDb->dumpTables();
  // The position catches what equal dumps cannot: a change that was committed and then undone
  // leaves the tables alike but moves the position. One value serves both faults, as neither may
  // move it.
  const auto position = PrimaryDb->value("SELECT @@gtid_binlog_pos");
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.Name);
    // Each fault gets its own proxy, so the count starts at zero and the previous rule is gone.
    FaultProxy proxy("127.0.0.1", Primary.Port);
    proxy.addRule(fault.Rule);
    RunResult r = runTool(args(proxy.port()));
    // Zero would mean that the run failed for some reason other than the injected fault.
    EXPECT_EQ(proxy.firedCount(), 1u);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    ASSERT_FALSE(r.Lines.empty());
    // The proxy's port is known only once it runs, so the address is added here and not in the
    // table of faults.
    EXPECT_EQ(r.Lines.back(),
              fault.Failure +
                  (fault.Lost ? " (target 127.0.0.1:" + std::to_string(proxy.port()) + ")" : ""));
    // Nothing of the run reached the binary log, so nothing can reach the replica.
    EXPECT_EQ(PrimaryDb->value("SELECT @@gtid_binlog_pos"), position);
    EXPECT_EQ(PrimaryDb->dumpTables(), before);
    // Gives the replica time to apply anything that did slip through, so that an unchanged dump
    // means something.
    ASSERT_TRUE(waitForReplica(*PrimaryDb, *ReplicaDb, 30s));
    EXPECT_EQ(ReplicaDb->dumpTables(), before);
  }
}

// The commit lands on the primary and only its answer is lost: the run fails, yet the copy is
// committed and replicated, and a re-run leaves exactly one copy on both.
TEST_P(Replication, LostCommitAnswerThenARerunLeavesOneCopyOnPrimaryAndReplica) {
  {
    FaultProxy proxy("127.0.0.1", Primary.Port);
    // The COMMIT goes through and zero bytes of its answer come back. The client reports the same
    // lost connection as when the COMMIT itself is dropped, though here the copy stands.
    proxy.addRule({.Match = FaultRule::Command::Query,
                   .Sql = "COMMIT",
                   .Do = FaultRule::Action::DropAfterBytes,
                   .Bytes = 0});
    RunResult r = runTool(args(proxy.port()));
    EXPECT_EQ(proxy.firedCount(), 1u);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    ASSERT_FALSE(r.Lines.empty());
    EXPECT_EQ(r.Lines.back(),
              "Migration failed: failed to commit target transaction: Lost connection to server "
              "during query (target 127.0.0.1:" +
                  std::to_string(proxy.port()) + ")");
  }
  EXPECT_EQ(projectFingerprint(*PrimaryDb), projectFingerprint(*SourceDb));
  ASSERT_TRUE(waitForReplica(*PrimaryDb, *ReplicaDb, 30s));
  EXPECT_EQ(ReplicaDb->dumpTables(), PrimaryDb->dumpTables());

  // The re-run goes straight to the primary and finds the first run's copy there. It must replace
  // that copy: adding to it would give 6 stream messages instead of 3.
  RunResult again = runTool(args());
  ASSERT_EQ(again.ExitCode, 0) << again.Stderr;
  ASSERT_TRUE(waitForReplica(*PrimaryDb, *ReplicaDb, 30s));
  EXPECT_EQ(ReplicaDb->dumpTables(), PrimaryDb->dumpTables());
  EXPECT_EQ(projectFingerprint(*PrimaryDb), projectFingerprint(*SourceDb));
  EXPECT_EQ(danglingChildren(*PrimaryDb), "");
  EXPECT_EQ(PrimaryDb->count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42"), 3u);
}

// The lambda's result ends the test's name, as in BinlogFormats/Replication.<test>/Row, so the
// names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(BinlogFormats, Replication,
                         ::testing::Values(PairCase{"Row", "rowprimary", "rowreplica", "ROW"},
                                           PairCase{"Statement", "stmtprimary", "stmtreplica",
                                                    "STATEMENT"}),
                         [](const auto& info) { return std::string(info.param.Name); });

class ReadOnlySource : public TopologyTest {};

// Every row of the four tables, summed up by the server itself.
std::string checksums(Db& db) {
  std::string out;
  // EXTENDED makes the server read every row instead of returning a stored checksum. A table that
  // cannot be read gives NULL, which is kept as text so that it shows up in the comparison.
  for (const Row& r : db.rows("CHECKSUM TABLE m_stream_messages, m_stream_contents, "
                              "m_context_messages, m_task_messages EXTENDED")) {
    out += r[0].value_or("NULL") + " " + r[1].value_or("NULL") + "\n";
  }
  return out;
}

TEST_F(ReadOnlySource, RunFromAReadOnlyReplicaWithASelectOnlyAccountLeavesItUnchanged) {
  ServerInfo primary = *topologyServer("rowprimary");
  // Same server, other account: the tool reads through this one, while replicaDb below keeps the
  // server's usual account for the checks.
  ServerInfo replica = asReader(*topologyServer("rowreplica"));
  auto primaryDb = freshDatabase(primary);
  primaryDb->exec(kProjectRows);
  auto replicaDb = std::make_unique<Db>(*topologyServer("rowreplica"));
  ASSERT_TRUE(waitForReplica(*primaryDb, *replicaDb, 30s));
  replicaDb->exec("USE `" + Database + "`");
  ASSERT_EQ(replicaDb->value("SELECT @@read_only"), "1");

  // The replica refuses writes, and the account may do nothing but read.
  EXPECT_EQ(replicaDb->value("SELECT GROUP_CONCAT(PRIVILEGE_TYPE) FROM "
                             "information_schema.USER_PRIVILEGES WHERE GRANTEE = \"'" +
                             replica.User + "'@'127.0.0.1'\""),
            "SELECT");
  // Grants on a single database are listed here and not in USER_PRIVILEGES, so both views are
  // needed. GRANTEE holds its own single quotes, hence the double-quoted SQL string.
  EXPECT_EQ(replicaDb->count("SELECT COUNT(*) FROM information_schema.SCHEMA_PRIVILEGES WHERE "
                             "GRANTEE = \"'" +
                             replica.User + "'@'127.0.0.1'\""),
            0u);
  {
    Db reader(replica, Database);
    const std::string insert = "INSERT INTO m_stream_messages (project_id) VALUES (42)";
    // The raw call returns nonzero when the server refuses the statement, which lets the test
    // expect the refusal.
    EXPECT_NE(mysql_real_query(reader.raw(), insert.data(), insert.size()), 0);
  }

  auto targetDb = freshDatabase(*server(Side::Target));
  targetDb->exec(kOldCopyRows);
  // Both snapshots are taken after the replica has caught up; rows still arriving from the primary
  // would otherwise look like changes made by the run.
  const std::string sums = checksums(*replicaDb);
  const std::string rows = replicaDb->dumpTables();

  RunResult r = runTool({"-project", "42", "-source", tcpDsn(replica, Database), "-target",
                         tcpDsn(*server(Side::Target), Database)});
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Lines.back(), kDone);
  EXPECT_EQ(checksums(*replicaDb), sums);
  EXPECT_EQ(replicaDb->dumpTables(), rows);
  // Stopped replication would leave the tables as they were, so the two comparisons above could
  // not reveal it.
  EXPECT_EQ(replicaDb->value("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                             "VARIABLE_NAME = 'SLAVE_RUNNING'"),
            "ON");
  // The replica is the source here, so the copy is compared with its rows and not with SourceDb.
  EXPECT_EQ(projectFingerprint(*targetDb), projectFingerprint(*replicaDb));
  EXPECT_EQ(danglingChildren(*targetDb), "");
}

}  // namespace
}  // namespace testsupport
