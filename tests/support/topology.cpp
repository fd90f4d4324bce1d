/*
 * Locates the test topologies' servers through MIGRATE_TOPOLOGY_* environment variables, kills and
 * revives their processes, and builds and compares the data that tests copy between them. Process
 * control goes through pid files and signals, while readiness is polled over new client
 * connections until a deadline. SetUp names a database after the running test, and freshDatabase
 * and open both use that name, so neither works before it is set. After a copy, projectFingerprint
 * gives a text of project 42 to compare between two servers, and danglingChildren lists the
 * children left without a parent.
 */
#include "tests/support/topology.h"

#include <signal.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/support/rows.h"

namespace testsupport {
namespace {

// toupper is undefined for negative values, hence the cast of each char to unsigned char first.
std::string upper(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

std::optional<pid_t> pidOf(const std::string& name) {
  auto file = env("MIGRATE_TOPOLOGY_" + upper(name) + "_PIDFILE");
  if (!file) return std::nullopt;
  std::ifstream in(*file);
  long pid = 0;
  // Only a positive pid may pass: kill() takes 0 or a negative number as a process group or as
  // every process it may signal.
  if (!(in >> pid) || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The status variable `name` of the server that `db` is connected to, or nothing.
std::optional<std::string> status(MYSQL* mysql, const std::string& name) {
  std::string sql =
      "SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = '" + name +
      "'";
  // A failed query, a missing variable and a NULL value all end as nullopt, which equals no
  // string, so waitForCluster counts each of them as not ready.
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) return std::nullopt;
  MYSQL_RES* res = mysql_store_result(mysql);
  if (res == nullptr) return std::nullopt;
  std::optional<std::string> out;
  // The row points into the result's memory, so the value is copied out before the result is
  // freed.
  if (MYSQL_ROW row = mysql_fetch_row(res); row != nullptr && row[0] != nullptr) out = row[0];
  mysql_free_result(res);
  return out;
}

}  // namespace

// The name picks the variables: "galera1" reads MIGRATE_TOPOLOGY_GALERA1_PORT, while the account
// is shared by all servers. A missing port, user or password gives nothing; a missing socket only
// leaves that field empty.
std::optional<ServerInfo> topologyServer(const std::string& name) {
  const std::string prefix = "MIGRATE_TOPOLOGY_" + upper(name) + "_";
  auto port = env(prefix + "PORT");
  auto user = env("MIGRATE_TOPOLOGY_USER");
  auto password = env("MIGRATE_TOPOLOGY_PASSWORD");
  if (!port || !user || !password) return std::nullopt;
  ServerInfo info;
  info.Host = "127.0.0.1";
  info.Port = static_cast<uint16_t>(std::stoi(*port));
  info.User = *user;
  info.Password = *password;
  info.Database = "mysql";
  info.Socket = env(prefix + "SOCKET").value_or("");
  return info;
}

// Works on its own copy, so the caller's coordinates keep the test account; host, port and socket
// carry over.
ServerInfo asReader(ServerInfo server) {
  server.User = env("MIGRATE_TOPOLOGY_READER").value_or("");
  server.Password = env("MIGRATE_TOPOLOGY_READER_PASSWORD").value_or("");
  return server;
}

std::string tcpDsn(const ServerInfo& server, const std::string& database, const std::string& params,
                   std::optional<uint16_t> port) {
  std::string out = server.User + ":" + server.Password + "@tcp(" + server.Host + ":" +
                    std::to_string(port.value_or(server.Port)) + ")/" + database;
  if (!params.empty()) out += "?" + params;
  return out;
}

bool serverRunning(const std::string& name) {
  auto pid = pidOf(name);
  // Signal 0 delivers nothing and only reports whether the process can be signalled.
  return pid && ::kill(*pid, 0) == 0;
}

// True means that the process is gone, not merely signalled. False covers no usable pid, a failed
// signal and a process still present after ten seconds.
bool killServer(const std::string& name) {
  auto pid = pidOf(name);
  if (!pid || ::kill(*pid, SIGKILL) != 0) return false;
  // The server is not our child: wait for its process to disappear.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::kill(*pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Asked once more because the loop also ends at the deadline, with the process possibly still
  // there.
  return ::kill(*pid, 0) != 0;
}

bool restoreCluster() {
  bool down = false;
  for (const char* name : {"galera1", "galera2", "galera3"}) down = down || !serverRunning(name);
  if (down) {
    // The script's output goes to stderr, and timeout ends a hung start after 300 seconds with a
    // nonzero exit status, which the check below takes as failure.
    const std::string command = "timeout 300 bash '" + std::string(MIGRATE_SOURCE_DIR) +
                                "/scripts/test-topologies' start >&2";
    int rc = std::system(command.c_str());
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return false;
  }
  // Runs even when no process was down, since a live process may still be joining or syncing. The
  // nodes are waited for in turn, each with its own 120 seconds.
  for (const char* name : {"galera1", "galera2", "galera3"}) {
    if (!waitForCluster(*topologyServer(name), 3, std::chrono::seconds(120))) return false;
  }
  return true;
}

// Every attempt opens a new connection, as a node that is starting may refuse or drop the previous
// one. The deadline is checked only between attempts, so the last one can end a little after it.
bool waitForCluster(const ServerInfo& node, int size, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    MYSQL* mysql = mysql_init(nullptr);
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    unsigned int connectTimeout = 2;
    mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    bool ready = false;
    if (mysql_real_connect(mysql, node.Host.c_str(), node.User.c_str(), node.Password.c_str(),
                           nullptr, node.Port, nullptr, 0) != nullptr) {
      // All four must hold together: a node can accept connections while it is in a non-primary
      // part of the cluster or still catching up.
      ready = status(mysql, "WSREP_CLUSTER_SIZE") == std::to_string(size) &&
              status(mysql, "WSREP_CLUSTER_STATUS") == "Primary" &&
              status(mysql, "WSREP_LOCAL_STATE_COMMENT") == "Synced" &&
              status(mysql, "WSREP_READY") == "ON";
    }
    // The handle from mysql_init has to be closed whether or not the connection succeeded.
    mysql_close(mysql);
    if (ready) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

// The primary's position is read once, so writes made after that are not waited for.
// MASTER_GTID_WAIT gives 0 once the replica has reached the position and -1 on timeout.
bool waitForReplica(Db& primary, Db& replica, std::chrono::seconds timeout) {
  auto position = primary.value("SELECT @@gtid_binlog_pos").value_or("");
  auto waited = replica.value("SELECT MASTER_GTID_WAIT('" + position + "', " +
                              std::to_string(timeout.count()) + ")");
  return waited == "0";
}

// Parent 12's content goes beyond ASCII, and context 55 is project 42's but its parent is not.
const std::string kProjectRows = std::string(kProjectSourceRows) + R"sql(
UPDATE m_stream_messages SET content = 'Grüße, 東京 🚆' WHERE id = 12;
INSERT INTO m_context_messages (id, main_message_id, ownership, uid, project_id, turn_id,
  agent_message_id, sender_id, sender_agent_type, type, source, content, formatted_content,
  metadata, message_timestamp, agent_gen_message_id, `show`, received_at, created_at) VALUES
(55, 8, 'user', 501, 42, 1, NULL, 'user-1', NULL, 'text', 'web', 'points elsewhere', NULL, NULL,
  '2024-03-01 09:30:00', NULL, 1, '2024-03-01 09:30:00', '2024-03-01 09:30:00');
)sql";

// An older copy of project 42 (parents 100 and 101) beside project 44's rows.
const std::string kOldCopyRows =
    insertRows("m_stream_messages",
               {{{"id", "100"}, {"uid", "501"}, {"project_id", "42"}, {"content", "'old copy'"}},
                {{"id", "101"}, {"uid", "501"}, {"project_id", "42"}, {"content", "'old answer'"}},
                {{"id", "102"}, {"uid", "701"}, {"project_id", "44"}, {"content", "'keep me'"}}}) +
    ";" +
    insertRows("m_stream_contents", {{{"id", "200"}, {"main_message_id", "100"}},
                                     {{"id", "202"}, {"main_message_id", "102"}}}) +
    ";" +
    insertRows(
        "m_context_messages",
        {{{"id", "300"}, {"main_message_id", "100"}, {"uid", "501"}, {"project_id", "42"}},
         {{"id", "301"}, {"main_message_id", "102"}, {"uid", "701"}, {"project_id", "44"}}}) +
    ";" +
    insertRows("m_task_messages",
               {{{"id", "400"}, {"main_message_id", "101"}, {"uid", "501"}, {"project_id", "42"}},
                {{"id", "401"}, {"main_message_id", "102"}, {"uid", "701"}, {"project_id", "44"}}});

// Both inserts draw on the same sequence, so contents match parents by number: with 3 parents, ids
// 1001 to 1003 each get one content, "bulk content 1" pointing at 1001. The ids are set explicitly
// so that the second statement can name them.
std::string bulkProjectRows(int parents) {
  const std::string from = "FROM seq_1_to_" + std::to_string(parents);
  return insertSelect("m_stream_messages",
                      {{"id", "1000 + seq"},
                       {"uid", "501"},
                       {"project_id", "42"},
                       {"agent_gen_message_id", "CONCAT('bulk-', seq)"},
                       {"content", "CONCAT('bulk parent ', seq)"}},
                      from) +
         ";" +
         insertSelect("m_stream_contents",
                      {{"main_message_id", "1000 + seq"},
                       {"agent_gen_message_id", "CONCAT('bulk-', seq)"},
                       {"content", "CONCAT('bulk content ', seq)"}},
                      from);
}

std::string projectFingerprint(Db& db) {
  std::string out = "# parents\n";
  auto add = [&](const std::string& sql) {
    for (const Row& r : db.rows(sql)) {
      // Values are quoted and NULL is not, so a NULL column and the text 'NULL' give different
      // output.
      for (const auto& v : r) out += (v ? "'" + *v + "'" : std::string("NULL")) + "\t";
      out += "\n";
    }
  };
  // Neither selects nor sorts by id, because the target assigns its own; the order comes from
  // columns that the copy carries over.
  add("SELECT uid, project_id, sender_id, sender_agent_type, type, message_timestamp, "
      "agent_gen_message_id, content, formatted_content, task_id, task_status, turn_id, "
      "agent_message_id, source, metadata, received_at, `show` FROM m_stream_messages "
      "WHERE project_id = 42 ORDER BY agent_gen_message_id, content");
  out += "# contents\n";
  // The parent's agent_gen_message_id and content stand in for main_message_id, so a child
  // attached to the wrong parent shows up as a difference.
  add("SELECT p.agent_gen_message_id, p.content, c.agent_gen_message_id, c.type, c.content, "
      "c.formatted_content, c.metadata, c.message_timestamp, c.`show`, c.received_at "
      "FROM m_stream_contents c JOIN m_stream_messages p ON p.id = c.main_message_id "
      "WHERE p.project_id = 42 ORDER BY p.agent_gen_message_id, c.content");
  out += "# context\n";
  // Both project conditions are needed: context 55 belongs to project 42 but its parent 8 does
  // not, so it is left out on the source just as the copy skips it.
  add("SELECT p.agent_gen_message_id, p.content, c.ownership, c.uid, c.project_id, c.turn_id, "
      "c.sender_id, c.type, c.content, c.metadata, c.message_timestamp, c.`show` "
      "FROM m_context_messages c JOIN m_stream_messages p ON p.id = c.main_message_id "
      "WHERE c.project_id = 42 AND p.project_id = 42 ORDER BY p.agent_gen_message_id, c.content");
  out += "# tasks\n";
  add("SELECT p.agent_gen_message_id, p.content, c.uid, c.project_id, c.type, c.content, "
      "c.task_status, c.message_timestamp, c.`show` "
      "FROM m_task_messages c JOIN m_stream_messages p ON p.id = c.main_message_id "
      "WHERE c.project_id = 42 AND p.project_id = 42 ORDER BY p.agent_gen_message_id, c.content");
  return out;
}

// Looks at all projects, not only 42. The left join keeps a child without a match, its parent
// columns NULL; one line reads like "m_task_messages 400 -> 101".
std::string danglingChildren(Db& db) {
  std::string out;
  for (const char* table : {"m_stream_contents", "m_context_messages", "m_task_messages"}) {
    for (const Row& r : db.rows(std::string("SELECT c.id, c.main_message_id FROM ") + table +
                                " c LEFT JOIN m_stream_messages p ON p.id = c.main_message_id "
                                "WHERE p.id IS NULL ORDER BY c.id")) {
      out +=
          std::string(table) + " " + r[0].value_or("NULL") + " -> " + r[1].value_or("NULL") + "\n";
    }
  }
  return out;
}

void TopologyTest::SetUp() {
  auto source = server(Side::Source);
  REQUIRE_SERVERS_FOR(source && topologyServer("galera1"), "test servers and topologies");
  Source = *source;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterized tests have a slash in their names; everything but letters and digits becomes an
  // underscore.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  // At most 2 + 40 + 1 + 6 = 49 characters, within the server's limit of 64 for a database name.
  // The hash covers the whole name, to tell apart tests that share their first 40 characters.
  Database =
      "t_" + name.substr(0, 40) + "_" + std::to_string(std::hash<std::string>{}(name) % 1000000);
  SourceDb = freshDatabase(Source);
  SourceDb->exec(kProjectRows);
}

std::unique_ptr<Db> TopologyTest::freshDatabase(const ServerInfo& server) {
  {
    // Connects without naming this test's database, which may not exist yet; the block closes this
    // connection before the lasting one is opened.
    Db admin(server);
    admin.exec("DROP DATABASE IF EXISTS `" + Database + "`");
    admin.exec("CREATE DATABASE `" + Database + "` CHARACTER SET utf8mb4");
  }
  auto db = std::make_unique<Db>(server, Database);
  db->resetTables();
  return db;
}

std::unique_ptr<Db> TopologyTest::open(const ServerInfo& server) {
  // Connected first to the server's own database: on a Galera node this test's database may
  // not have arrived yet, and only the causal wait below makes sure it has.
  auto db = std::make_unique<Db>(server);
  if (db->value("SELECT @@wsrep_on") == "1") {
    // A session setting, so later reads on the returned connection wait as well. The SELECT after
    // it is run for its wait alone, and its result is dropped.
    db->exec("SET SESSION wsrep_sync_wait = 1");
    db->value("SELECT 1");
  }
  db->exec("USE `" + Database + "`");
  return db;
}

}  // namespace testsupport
