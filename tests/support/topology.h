// The server topologies that scripts/test-topologies runs (a three-node Galera cluster, two
// primaries with a read-only replica each): where each server listens, a database of a test's
// own on them, a project to copy, and the means to kill a node and bring it back.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/fixtures.h"

namespace testsupport {

// Returns the coordinates of a topology server ("galera1".."galera3", "rowprimary",
// "rowreplica", "stmtprimary", "stmtreplica") with the test account, or nothing when the
// topologies' environment is not set.
std::optional<ServerInfo> topologyServer(const std::string& name);

// The same server with the replicas' account that may only read.
ServerInfo asReader(ServerInfo server);

// A connection string for `database` on `server` over TCP, at `port` instead of the server's
// own when given (a proxy in front of it).
std::string tcpDsn(const ServerInfo& server, const std::string& database,
                   const std::string& params = kDefaultParams,
                   std::optional<uint16_t> port = std::nullopt);

// Kills the named server at once (SIGKILL to the pid in its pid file); returns whether it ran.
bool killServer(const std::string& name);
// Returns whether the named server's process is alive.
bool serverRunning(const std::string& name);
// Brings killed Galera nodes back into the cluster (scripts/test-topologies start) and waits
// until every node is synced in a cluster of three; returns whether that happened in time.
bool restoreCluster();

// Waits until `node` belongs to a primary cluster of `size` nodes and accepts queries.
bool waitForCluster(const ServerInfo& node, int size, std::chrono::seconds timeout);

// Waits until `replica` has applied everything that `primary` has written so far.
bool waitForReplica(Db& primary, Db& replica, std::chrono::seconds timeout);

// Project 42 in the source, as the topology tests copy it: three parents with children in
// every child table, one child whose parent is not in the project (skipped with a warning) and
// project 43's rows, which never travel. Date-times carry whole seconds, so the copy keeps them
// as they are.
extern const std::string kProjectRows;
// An older copy of project 42 in the target (parents 100 and 101) beside project 44's rows.
extern const std::string kOldCopyRows;
// `parents` more parents of project 42 with one stream content each.
std::string bulkProjectRows(int parents);

// What a copy of project 42 must hold, independent of the ids the target gave: every parent's
// columns, and each child with the parent it points at. Equal on source and target after a run.
std::string projectFingerprint(Db& db);

// Lists the child rows (table, id, main_message_id) whose parent does not exist; empty when
// every child points at a parent.
std::string danglingChildren(Db& db);

// A test against the topologies: a database of its own (same name everywhere) made afresh with
// the four empty tables wherever a test asks for one, and the test servers' source.
class TopologyTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Drops and re-creates this test's database with the four empty tables on `server` and
  // returns a connection to it. On a Galera node or a primary the database reaches the other
  // nodes or the replica by replication.
  std::unique_ptr<Db> freshDatabase(const ServerInfo& server);
  // A connection to this test's database on `server`; on a Galera node its reads wait until the
  // node has applied what the cluster committed before them.
  std::unique_ptr<Db> open(const ServerInfo& server);

  // The test servers' source, with this test's database and project 42 in it.
  ServerInfo Source;
  std::unique_ptr<Db> SourceDb;
  std::string Database;
};

}  // namespace testsupport
