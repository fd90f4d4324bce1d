// How a connection is opened and logged in as the connection string says, seen through a relay
// that records the login packet (the login's waits and their limits are wait_limits_test.cpp's);
// and how server errors in the client library's own number ranges are worded.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/login_relay.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

const std::string kNoUser =
    "Failed to ping source database: the connection string gives no user name, and the MySQL "
    "client cannot log in with an empty one";

class Login : public ServerTest {
 protected:
  const ServerInfo& sourceServer() const { return *info_; }

  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    info_ = server(Side::Source);
  }

  std::string sourceVia(uint16_t port, const std::string& params) const {
    return dsn(Side::Source, params, port);
  }

  // Runs the tool from `sourceDsn` to this test's target; a run that hangs is killed and fails.
  RunResult run(const std::string& sourceDsn) const {
    BackgroundRun background({"-project", "5", "-source", sourceDsn, "-target", dsn(Side::Target)});
    return background.wait(20s);
  }

 private:
  std::optional<ServerInfo> info_;
};

std::string lastLine(const RunResult& r) { return r.Lines.empty() ? "" : r.Lines.back(); }

TEST_F(Login, EmptyUserIsRefusedBeforeAnyTraffic) {
  LoginRelay relay(sourceServer().Host, sourceServer().Port);
  const std::string at = "@tcp(127.0.0.1:" + std::to_string(relay.port()) + ")/" + Database;
  // Each parses; none may log in as whoever runs the tool.
  // The line ends with the address the string names, or the default one.
  const std::string relayed = " (source 127.0.0.1:" + std::to_string(relay.port()) + ")";
  const std::string byDefault = " (source 127.0.0.1:3306)";
  for (const auto& [sourceDsn, side] : std::vector<std::pair<std::string, std::string>>{
           {":" + sourceServer().Password + at, relayed},
           {at, relayed},
           {"tcp(127.0.0.1:" + std::to_string(relay.port()) + ")/" + Database, relayed},
           {"", byDefault},
           {"/", byDefault}}) {
    SCOPED_TRACE(sourceDsn);
    RunResult r = run(sourceDsn);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(lastLine(r), kNoUser + side) << r.Stderr;
  }
  EXPECT_EQ(relay.connectionCount(), 0u);
}

TEST_F(Login, AnnouncesTheCollationAndSendsItsStatements) {
  struct Case {
    std::string Params;
    unsigned Announced;
    std::vector<std::string> Statements;  // the SET statements of the set-up
    std::string Failure;                  // the fatal line; empty: the run succeeds
  };
  // The client library can announce only a character set's default collation; another one is
  // settled by a statement right after the login.
  const std::vector<Case> cases = {
      {"parseTime=True", 45, {}, ""},
      // A latin1 session cannot carry the utf8mb4 columns, so the run stops before its start.
      {"collation=latin1_swedish_ci",
       8,
       {},
       "Source column m_stream_messages.sender_id stores utf8mb4, which the source session's "
       "character set latin1 cannot hold, so characters would arrive replaced; use "
       "charset=utf8mb4 in the source string"},
      {"collation=utf8mb4_bin", 45, {"QUERY SET NAMES utf8mb4 COLLATE utf8mb4_bin"}, ""},
      {"collation=no_such_collation", 45, {}, ""},
      // The test server (MariaDB) does not know MySQL 8's default: refused when asked for with
      // charset, and ignored as the server ignores a number it does not know at login.
      {"collation=utf8mb4_0900_ai_ci",
       45,
       {"QUERY SET NAMES utf8mb4 COLLATE utf8mb4_0900_ai_ci"},
       ""},
      {"charset=utf8mb4&collation=utf8mb4_0900_ai_ci",
       45,
       {"QUERY SET NAMES utf8mb4 COLLATE utf8mb4_0900_ai_ci"},
       "Failed to ping source database: Error 1273 (HY000): Unknown collation: "
       "'utf8mb4_0900_ai_ci'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Params);
    FaultProxy proxy(sourceServer().Host, sourceServer().Port);
    LoginRelay relay("127.0.0.1", proxy.port());
    RunResult r = run(sourceVia(relay.port(), c.Params));
    if (c.Failure.empty()) {
      EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    } else {
      EXPECT_EQ(r.ExitCode, 1);
      // A ping's failure ends with the side and the address the tool was pointed at.
      const std::string side =
          c.Failure.starts_with("Failed to ping ")
              ? " (source " + sourceServer().Host + ":" + std::to_string(relay.port()) + ")"
              : "";
      EXPECT_EQ(lastLine(r), c.Failure + side) << r.Stderr;
    }
    std::vector<LoginPacket> logins = relay.logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].Collation, c.Announced);
    EXPECT_EQ(logins[0].User, sourceServer().User);
    std::vector<std::string> statements;
    for (const std::string& command : proxy.commandLog()) {
      if (command.starts_with("QUERY SET ")) statements.push_back(command);
    }
    EXPECT_EQ(statements, c.Statements);
  }
}

TEST_F(Login, SendsEveryConnectionAttributeOrRefusesTheString) {
  {
    LoginRelay relay(sourceServer().Host, sourceServer().Port);
    RunResult r = run(sourceVia(relay.port(), "connectionAttributes=app:my+tool,bare,k:v:w"));
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    std::vector<LoginPacket> logins = relay.logins();
    ASSERT_EQ(logins.size(), 1u);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& attribute : logins[0].Attributes) {
      if (!attribute.first.starts_with("_")) ours.push_back(attribute);
    }
    EXPECT_EQ(ours,
              (std::vector<std::pair<std::string, std::string>>{{"app", "my tool"}, {"k", "v:w"}}));
  }
  // The client library cannot send an attribute with an empty name or value.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"empty:,k:v", "connection attribute \"empty:\" has an empty value"},
      {"k:v,:w", "connection attribute \":w\" has an empty name"},
  };
  for (const auto& [attributes, message] : refused) {
    SCOPED_TRACE(attributes);
    LoginRelay relay(sourceServer().Host, sourceServer().Port);
    RunResult r = run(sourceVia(relay.port(), "connectionAttributes=" + attributes));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(lastLine(r), "Failed to ping source database: " + message +
                               ", which the MySQL client cannot send (source " +
                               sourceServer().Host + ":" + std::to_string(relay.port()) + ")")
        << r.Stderr;
    EXPECT_EQ(relay.connectionCount(), 0u);
  }
}

class ServerErrorWording : public ServerTest {};

TEST_F(ServerErrorWording, NumbersInTheClientRangesStayServerErrors) {
  source().exec(insertRow("m_stream_messages", {{"id", "1"}, {"project_id", "5"}}));
  struct Case {
    int Code;
    std::string Cause;
  };
  const std::vector<Case> cases = {
      {2000, "Error 2000 (45000): raised by a trigger"},
      {2999, "Error 2999 (45000): raised by a trigger"},
      {5000, "Error 5000 (45000): raised by a trigger"},
      {5999, "Error 5999 (45000): raised by a trigger"},
      // A number the client library gives its own errors does not get through it: it reports
      // the server's packet as malformed, and that error is its own.
      {2013, "Received malformed packet"},
  };
  for (const Case& c : cases) {
    for (const std::string& params : {kDefaultParams, kDefaultParams + "&interpolateParams=true"}) {
      SCOPED_TRACE(std::to_string(c.Code) + " " + params);
      target().exec("DROP TRIGGER IF EXISTS refuse");
      target().exec(
          "CREATE TRIGGER refuse BEFORE INSERT ON m_stream_messages FOR EACH ROW SIGNAL "
          "SQLSTATE '45000' SET MYSQL_ERRNO = " +
          std::to_string(c.Code) + ", MESSAGE_TEXT = 'raised by a trigger'");
      RunResult r = migrate(5, {}, kDefaultParams, params);
      EXPECT_EQ(r.ExitCode, 1);
      EXPECT_EQ(lastLine(r), "Migration failed: failed to migrate stream messages: " + c.Cause)
          << r.Stderr;
    }
  }
}

}  // namespace
}  // namespace testsupport
