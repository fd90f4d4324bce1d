/*
 * Tests a proxy that sits between a MySQL client and the target server: it forwards commands, logs
 * them in order and injects the faults its rules describe. The fixture starts a fresh proxy for
 * each test, in front of a server named by environment variables. A test adds its rules, connects
 * through the proxy, sends commands with the C client, and then compares the client's errors with
 * the proxy's command log and its count of fired rules. Where a fault cuts the proxied connection,
 * a second, direct connection shows what the server really holds. The helpers return client errors
 * as text, so that an injected error can be compared like a result.
 */
#include "tests/support/fault_proxy.h"

#include <errmsg.h>
#include <gtest/gtest.h>
#include <mysql.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"

namespace {

using testsupport::FaultProxy;
using testsupport::FaultRule;

// Filled by position in targetServer(), so the order of the fields must stay the same as the order
// of the variable names there.
struct Server {
  std::string Host;
  std::string User;
  std::string Password;
  std::string Database;
  unsigned Port = 0;
};

// All five variables are needed. If one is unset or empty the result is nullopt, which SetUp hands
// to its server requirement.
std::optional<Server> targetServer() {
  const char* names[] = {"MIGRATE_TEST_HOST", "MIGRATE_TEST_USER", "MIGRATE_TEST_PASSWORD",
                         "MIGRATE_TEST_TARGET_DB", "MIGRATE_TEST_TARGET_PORT"};
  std::vector<std::string> values;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // An empty value counts as unset. Without this check an empty port would reach std::stoul,
    // which throws on text without digits.
    if (value == nullptr || *value == '\0') return std::nullopt;
    values.emplace_back(value);
  }
  return Server{values[0], values[1], values[2], values[3], unsigned(std::stoul(values[4]))};
}

using Connection = std::unique_ptr<MYSQL, decltype(&mysql_close)>;
using Statement = std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)>;

// A closed connection can show up as either code, depending on whether the client notices it while
// waiting for an answer or while sending, so the tests accept both.
bool lostConnection(unsigned error) {
  return error == CR_SERVER_LOST || error == CR_SERVER_GONE_ERROR;
}

class FaultProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<Server> server = targetServer();
    // The next line dereferences the optional, so nothing after this check may run without a
    // server.
    REQUIRE_SERVERS_FOR(server.has_value(), "target test server");
    server_ = *server;
    proxy_ = std::make_unique<FaultProxy>(server_.Host, uint16_t(server_.Port));
  }

  // Connects through the proxy, or directly to the server with `direct`.
  Connection connect(bool direct = false) {
    // The handle is owned from the start, so the failure path below also closes it.
    Connection connection(mysql_init(nullptr), &mysql_close);
    // Bounded waits, so that a proxy that stalls fails the test instead of hanging it.
    unsigned timeout = 30;
    // The client reads these options while connecting, so they have to be set between mysql_init
    // and mysql_real_connect.
    mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(connection.get(), MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_options(connection.get(), MYSQL_OPT_WRITE_TIMEOUT, &timeout);
    // 64 MiB, enough for the 17 MiB statement that one of the tests sends as a single command.
    unsigned long maxPacket = 64ul << 20;
    mysql_options(connection.get(), MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    unsigned port = direct ? server_.Port : proxy_->port();
    // A numeric address makes the client use TCP. With "localhost" it would pick the Unix socket
    // and ignore the port, and so bypass the proxy.
    if (mysql_real_connect(connection.get(), "127.0.0.1", server_.User.c_str(),
                           server_.Password.c_str(), server_.Database.c_str(), port, nullptr,
                           0) == nullptr) {
      ADD_FAILURE() << "connect: " << mysql_error(connection.get());
      // ASSERT macros cannot be used in a function that returns a value. The failure is recorded
      // above, and the empty pointer lets the caller stop with ASSERT_TRUE.
      return {nullptr, &mysql_close};
    }
    return connection;
  }

  // Returns the first column of the first row, or the client's error text.
  static std::string scalar(MYSQL* connection, const std::string& sql) {
    // A refused command comes back as text such as "error 1105: second probe", so one EXPECT_EQ
    // covers code and message.
    if (mysql_real_query(connection, sql.data(), sql.size()) != 0) {
      return "error " + std::to_string(mysql_errno(connection)) + ": " + mysql_error(connection);
    }
    // Reads the whole result at once, which leaves the connection free for the next command.
    MYSQL_RES* result = mysql_store_result(connection);
    if (result == nullptr) return "no result";
    MYSQL_ROW row = mysql_fetch_row(result);
    // The row points into the result, so the value is copied before the result is freed. An SQL
    // NULL and a result without rows both give "NULL".
    std::string value = row != nullptr && row[0] != nullptr ? row[0] : "NULL";
    mysql_free_result(result);
    return value;
  }

  // A failed ASSERT leaves only this helper; the test that called it goes on with the failure
  // recorded.
  static void run(MYSQL* connection, const std::string& sql) {
    ASSERT_EQ(mysql_real_query(connection, sql.data(), sql.size()), 0)
        << sql << ": " << mysql_error(connection);
  }

  Server server_;
  std::unique_ptr<FaultProxy> proxy_;
};

TEST_F(FaultProxyTest, ForwardsCommandsAndLogsThem) {
  Connection db = connect();
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(db.get(), "SELECT 6 * 7"), "42");
  EXPECT_EQ(scalar(db.get(), "SELECT DATABASE()"), server_.Database);

  // Declared after the connection, so that it is destroyed before it if the test stops early.
  Statement statement(mysql_stmt_init(db.get()), &mysql_stmt_close);
  const std::string sql = "SELECT ? + 1";
  ASSERT_EQ(mysql_stmt_prepare(statement.get(), sql.data(), sql.size()), 0);
  long long input = 41;
  long long output = 0;
  // The zeroed bind leaves the null indicator and length pointers unset, which is enough for a
  // fixed-size number that is not NULL.
  MYSQL_BIND param{};
  param.buffer_type = MYSQL_TYPE_LONGLONG;
  param.buffer = &input;
  MYSQL_BIND column{};
  column.buffer_type = MYSQL_TYPE_LONGLONG;
  column.buffer = &output;
  ASSERT_EQ(mysql_stmt_bind_param(statement.get(), &param), 0);
  ASSERT_EQ(mysql_stmt_execute(statement.get()), 0) << mysql_stmt_error(statement.get());
  ASSERT_EQ(mysql_stmt_bind_result(statement.get(), &column), 0);
  ASSERT_EQ(mysql_stmt_fetch(statement.get()), 0);
  EXPECT_EQ(output, 42);
  // Closed here and not at the end of the scope, so that CLOSE is in the log before the log is
  // compared.
  statement.reset();
  // CLOSE gets no answer; the PING after it makes sure the proxy has seen it.
  ASSERT_EQ(mysql_ping(db.get()), 0);

  // The comparison covers the whole log, so it also shows that the login adds no entry and that
  // fetching rows is not logged as a command.
  EXPECT_EQ(proxy_->commandLog(),
            (std::vector<std::string>{"QUERY SELECT 6 * 7", "QUERY SELECT DATABASE()",
                                      "PREPARE SELECT ? + 1", "EXECUTE", "CLOSE", "PING"}));
  EXPECT_EQ(proxy_->firedCount(), 0u);
}

TEST_F(FaultProxyTest, ErrorRuleAnswersInsteadOfTheServerAndTheConnectionCarriesOn) {
  // Without Prefix the rule needs the whole text, so START TRANSACTION and the SELECTs pass
  // untouched.
  proxy_->addRule({.Match = FaultRule::Command::Query,
                   .Sql = "COMMIT",
                   .Do = FaultRule::Action::Error,
                   .Code = 1213,
                   .SqlState = "40001",
                   .Message = "Deadlock found when trying to get lock (injected)"});
  Connection db = connect();
  ASSERT_TRUE(db);
  run(db.get(), "START TRANSACTION");
  ASSERT_EQ(scalar(db.get(), "SELECT @@in_transaction"), "1");

  EXPECT_NE(mysql_query(db.get(), "COMMIT"), 0);
  EXPECT_EQ(mysql_errno(db.get()), 1213u);
  EXPECT_STREQ(mysql_sqlstate(db.get()), "40001");
  EXPECT_STREQ(mysql_error(db.get()), "Deadlock found when trying to get lock (injected)");
  EXPECT_EQ(proxy_->firedCount(), 1u);

  // The server never saw that COMMIT: the transaction is still open, and the rule is spent.
  EXPECT_EQ(scalar(db.get(), "SELECT @@in_transaction"), "1");
  // The same text now reaches the server, because a rule fires once.
  EXPECT_EQ(mysql_query(db.get(), "COMMIT"), 0) << mysql_error(db.get());
  EXPECT_EQ(scalar(db.get(), "SELECT @@in_transaction"), "0");
  // COMMIT appears twice: a command that the proxy answers itself is logged like one that it
  // forwards.
  EXPECT_EQ(proxy_->commandLog(),
            (std::vector<std::string>{"QUERY START TRANSACTION", "QUERY SELECT @@in_transaction",
                                      "QUERY COMMIT", "QUERY SELECT @@in_transaction",
                                      "QUERY COMMIT", "QUERY SELECT @@in_transaction"}));
}

TEST_F(FaultProxyTest, DropRuleLosesTheConnectionBeforeTheServerSeesTheCommand) {
  // Goes past the proxy, so its commands stay out of the command log and it survives the drop. It
  // is what shows whether the INSERT arrived.
  Connection direct = connect(true);
  ASSERT_TRUE(direct);
  // Per process, as ctest may run the tests of this binary side by side.
  const std::string table = "fault_proxy_probe_" + std::to_string(::getpid());
  run(direct.get(), "CREATE OR REPLACE TABLE " + table + " (Id INT PRIMARY KEY)");

  proxy_->addRule({.Match = FaultRule::Command::Query,
                   .Sql = "INSERT INTO " + table,
                   .Prefix = true,
                   .Do = FaultRule::Action::Drop});
  Connection db = connect();
  ASSERT_TRUE(db);
  const std::string insert = "INSERT INTO " + table + " VALUES (1)";
  EXPECT_NE(mysql_query(db.get(), insert.c_str()), 0);
  EXPECT_PRED1(lostConnection, mysql_errno(db.get())) << mysql_error(db.get());
  EXPECT_EQ(proxy_->firedCount(), 1u);

  // Zero rows prove that the command was held back. A cut made after forwarding would give the
  // client the same error but leave one row.
  EXPECT_EQ(scalar(direct.get(), "SELECT COUNT(*) FROM " + table), "0");
  EXPECT_EQ(proxy_->commandLog(), (std::vector<std::string>{"QUERY " + insert}));

  // Later connections are forwarded again.
  Connection again = connect();
  ASSERT_TRUE(again);
  EXPECT_EQ(mysql_query(again.get(), insert.c_str()), 0) << mysql_error(again.get());
  EXPECT_EQ(scalar(direct.get(), "SELECT COUNT(*) FROM " + table), "1");
  run(direct.get(), "DROP TABLE " + table);
}

TEST_F(FaultProxyTest, DropAfterBytesCutsAStreamingResult) {
  // Ten thousand rows of 1000 characters make about 10 MB, so a cut at 200000 bytes falls well
  // inside the result. The seq_1_to_10000 table comes from MariaDB's sequence engine.
  const std::string sql = "SELECT REPEAT('x', 1000) FROM seq_1_to_10000";
  proxy_->addRule({.Match = FaultRule::Command::Query,
                   .Sql = sql,
                   .Do = FaultRule::Action::DropAfterBytes,
                   .Bytes = 200000});
  Connection db = connect();
  ASSERT_TRUE(db);
  ASSERT_EQ(mysql_query(db.get(), sql.c_str()), 0) << mysql_error(db.get());
  // Rows are read from the network one at a time. mysql_store_result would fail as a whole and
  // leave no rows to count.
  MYSQL_RES* result = mysql_use_result(db.get());
  ASSERT_NE(result, nullptr) << mysql_error(db.get());
  size_t rows = 0;
  while (mysql_fetch_row(result) != nullptr) ++rows;
  // mysql_fetch_row returns null at the end of the rows and on an error alike; only the error
  // number tells them apart.
  unsigned error = mysql_errno(db.get());
  mysql_free_result(result);

  EXPECT_PRED1(lostConnection, error) << mysql_error(db.get());
  // About 1 KiB a row: the cut falls after some 190 rows.
  EXPECT_GT(rows, 150u);
  // Each row carries 1000 bytes of text plus its framing, so 200000 bytes cannot hold 200 whole
  // rows.
  EXPECT_LT(rows, 200u);
}

TEST_F(FaultProxyTest, OccurrencesAreCountedAcrossConnectionsAndOnlyForMatchingText) {
  // The prefix includes the opening quote and the whole word: 'probe 1' matches, while 'other' and
  // the shorter 'prob' do not and leave the count alone.
  proxy_->addRule({.Match = FaultRule::Command::Query,
                   .Sql = "SELECT 'probe",
                   .Prefix = true,
                   .Occurrence = 2,
                   .Do = FaultRule::Action::Error,
                   .Code = 1105,
                   .Message = "second probe"});
  Connection first = connect();
  Connection second = connect();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(scalar(first.get(), "SELECT 'probe 1'"), "probe 1");
  EXPECT_EQ(scalar(second.get(), "SELECT 'other'"), "other");
  EXPECT_EQ(scalar(first.get(), "SELECT 'prob'"), "prob");
  // This is the second match overall but the first on this connection. With a count kept per
  // connection it would have passed.
  EXPECT_EQ(scalar(second.get(), "SELECT 'probe 2'"), "error 1105: second probe");
  EXPECT_EQ(scalar(first.get(), "SELECT 'probe 3'"), "probe 3");
  EXPECT_EQ(proxy_->firedCount(), 1u);
}

TEST_F(FaultProxyTest, RulesAtPrepareAndExecute) {
  proxy_->addRule({.Match = FaultRule::Command::Prepare,
                   .Sql = "SELECT ? + 1",
                   .Do = FaultRule::Action::Error,
                   .Code = 1146,
                   .SqlState = "42S02",
                   .Message = "no such table (injected)"});
  // This rule counts executions, whichever statement they belong to. The refused prepare below
  // adds none, as its statement is never executed.
  proxy_->addRule(
      {.Match = FaultRule::Command::Execute, .Occurrence = 2, .Do = FaultRule::Action::Drop});
  Connection db = connect();
  ASSERT_TRUE(db);
  const std::string sql = "SELECT ? + 1";

  Statement refused(mysql_stmt_init(db.get()), &mysql_stmt_close);
  EXPECT_NE(mysql_stmt_prepare(refused.get(), sql.data(), sql.size()), 0);
  EXPECT_EQ(mysql_stmt_errno(refused.get()), 1146u);
  EXPECT_STREQ(mysql_stmt_sqlstate(refused.get()), "42S02");
  EXPECT_STREQ(mysql_stmt_error(refused.get()), "no such table (injected)");

  Statement statement(mysql_stmt_init(db.get()), &mysql_stmt_close);
  // The same text is accepted now that the prepare rule is spent.
  ASSERT_EQ(mysql_stmt_prepare(statement.get(), sql.data(), sql.size()), 0)
      << mysql_stmt_error(statement.get());
  long long input = 1;
  MYSQL_BIND param{};
  param.buffer_type = MYSQL_TYPE_LONGLONG;
  param.buffer = &input;
  ASSERT_EQ(mysql_stmt_bind_param(statement.get(), &param), 0);
  ASSERT_EQ(mysql_stmt_execute(statement.get()), 0) << mysql_stmt_error(statement.get());
  // The rows must be taken off the connection first; otherwise the client itself would refuse the
  // second execution as out of sync, and the drop would not be tested.
  ASSERT_EQ(mysql_stmt_store_result(statement.get()), 0);
  EXPECT_NE(mysql_stmt_execute(statement.get()), 0);
  EXPECT_PRED1(lostConnection, mysql_stmt_errno(statement.get()))
      << mysql_stmt_error(statement.get());
  EXPECT_EQ(proxy_->firedCount(), 2u);
}

TEST_F(FaultProxyTest, BulkExecutionsCountAsExecutions) {
  proxy_->addRule({.Match = FaultRule::Command::Execute,
                   .Occurrence = 2,
                   .Do = FaultRule::Action::Error,
                   .Message = "second batch"});
  Connection db = connect();
  ASSERT_TRUE(db);
  // A temporary table is visible only to its own connection, so the count below has to use the
  // same one, and no cleanup is needed.
  run(db.get(), "CREATE TEMPORARY TABLE Batch (Id INT)");
  Statement statement(mysql_stmt_init(db.get()), &mysql_stmt_close);
  const std::string sql = "INSERT INTO Batch VALUES (?)";
  ASSERT_EQ(mysql_stmt_prepare(statement.get(), sql.data(), sql.size()), 0);
  int ids[3] = {1, 2, 3};
  MYSQL_BIND param{};
  param.buffer_type = MYSQL_TYPE_LONG;
  param.buffer = ids;
  unsigned int rows = 3;
  // One execution now sends all three ids. It counts once for the rule, not three times, so the
  // first call passes and the second is refused.
  ASSERT_EQ(mysql_stmt_attr_set(statement.get(), STMT_ATTR_ARRAY_SIZE, &rows), 0);
  ASSERT_EQ(mysql_stmt_bind_param(statement.get(), &param), 0);
  ASSERT_EQ(mysql_stmt_execute(statement.get()), 0) << mysql_stmt_error(statement.get());
  EXPECT_NE(mysql_stmt_execute(statement.get()), 0);
  EXPECT_STREQ(mysql_stmt_error(statement.get()), "second batch");
  // Three rows, not six: the first batch went in whole and the second never reached the server.
  EXPECT_EQ(scalar(db.get(), "SELECT COUNT(*) FROM Batch"), "3");
  EXPECT_EQ(
      proxy_->commandLog(),
      (std::vector<std::string>{"QUERY CREATE TEMPORARY TABLE Batch (Id INT)", "PREPARE " + sql,
                                "EXECUTE", "EXECUTE", "QUERY SELECT COUNT(*) FROM Batch"}));
}

TEST_F(FaultProxyTest, CommandsLargerThanOnePacketStayFramed) {
  proxy_->addRule({.Match = FaultRule::Command::Query,
                   .Sql = "SELECT 1",
                   .Do = FaultRule::Action::Error,
                   .Message = "after the large one"});
  Connection db = connect();
  ASSERT_TRUE(db);
  // 17 MiB of text goes out as a full 16 MiB packet and a continuation, read in many pieces.
  std::string text(17u << 20, 'x');
  // The payload is 17825810 bytes with its command byte. A packet holds at most 16777215, so
  // 1048595 bytes go into the continuation. The server's own max_allowed_packet has to admit this
  // size too.
  const std::string sql = "SELECT LENGTH('" + text + "')";
  EXPECT_EQ(scalar(db.get(), sql), std::to_string(text.size()));
  // The rule can match only if the proxy knew exactly where the large command ended. Taking the
  // continuation for a new command would spoil this match and the log below.
  EXPECT_EQ(scalar(db.get(), "SELECT 1"), "error 1105: after the large one");
  EXPECT_EQ(scalar(db.get(), "SELECT 2"), "2");

  std::vector<std::string> log = proxy_->commandLog();
  ASSERT_EQ(log.size(), 3u);
  // The log keeps the first 4096 characters of a long command and marks the cut with dots.
  EXPECT_EQ(log[0], "QUERY " + sql.substr(0, 4096) + "...");
  EXPECT_EQ(log[1], "QUERY SELECT 1");
}

TEST_F(FaultProxyTest, DestructionClosesOpenConnections) {
  Connection db = connect();
  ASSERT_TRUE(db);
  EXPECT_EQ(scalar(db.get(), "SELECT 1"), "1");
  // The client is still connected here, so the proxy's destructor has to end the connection itself
  // and must not wait for the client to leave.
  proxy_.reset();
  EXPECT_NE(mysql_query(db.get(), "SELECT 1"), 0);
  EXPECT_PRED1(lostConnection, mysql_errno(db.get())) << mysql_error(db.get());
}

}  // namespace
