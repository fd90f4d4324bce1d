// Logins with the plugins that servers use besides the default one, in the connection-string
// forms that the README shows: ed25519 (its client side is a plugin that the client library
// loads at run time), mysql_native_password with an empty password, and logins over the
// server's unix socket, with a password and with the unix_socket plugin.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/topology.h"

namespace testsupport {
namespace {

const std::string kEdUser = "migrate_ed";
const std::string kEdPassword = "ed:255@19";
const std::string kEmptyUser = "migrate_empty";

struct LoginCase {
  const char* Name;
  // The connection string before "/database?...": the account and the address, with {tcp} and
  // {socket} standing for the server's addresses and {test} for the test account.
  // {osuser} stands for the name of the user who runs the tests.
  std::string Account;
  // Empty: the run must succeed; otherwise its last line.
  std::string Failure = "";
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.Name; }

// The name of the user who runs the tests, as the unix_socket plugin sees the tool's process.
std::string osUser() {
  const passwd* entry = getpwuid(geteuid());
  return entry != nullptr ? entry->pw_name : "";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class Login : public TopologyTest, public ::testing::WithParamInterface<LoginCase> {
 protected:
  void SetUp() override {
    TopologyTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Target = *topologyServer("rowprimary");
    TargetDb = freshDatabase(Target);
    TargetDb->exec(kOldCopyRows);
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      const std::string ed = "'" + kEdUser + "'@'" + host + "'";
      const std::string empty = "'" + kEmptyUser + "'@'" + host + "'";
      TargetDb->exec("DROP USER IF EXISTS " + ed + ", " + empty);
      TargetDb->exec("CREATE USER " + ed + " IDENTIFIED VIA ed25519 USING PASSWORD('" +
                     kEdPassword + "')");
      TargetDb->exec("CREATE USER " + empty +
                     " IDENTIFIED VIA mysql_native_password USING PASSWORD('')");
      TargetDb->exec("GRANT ALL PRIVILEGES ON `" + Database + "`.* TO " + ed + ", " + empty);
    }
    // root@localhost comes with the server; anyone else gets an account of that name that only
    // the unix_socket plugin lets in.
    ASSERT_FALSE(osUser().empty());
    if (osUser() != "root") {
      TargetDb->exec("DROP USER IF EXISTS '" + osUser() + "'@'localhost'");
      TargetDb->exec("CREATE USER '" + osUser() + "'@'localhost' IDENTIFIED VIA unix_socket");
      TargetDb->exec("GRANT ALL PRIVILEGES ON `" + Database + "`.* TO '" + osUser() +
                     "'@'localhost'");
    }
    const std::string account =
        TargetDb->value("SHOW CREATE USER '" + osUser() + "'@'localhost'").value_or("");
    ASSERT_NE(account.find("unix_socket"), std::string::npos) << account;
    ASSERT_EQ(TargetDb->value("SELECT GROUP_CONCAT(DISTINCT CONCAT(user, ' ', plugin) ORDER BY "
                              "user) FROM mysql.user WHERE user IN ('" +
                              kEdUser + "', '" + kEmptyUser + "')"),
              kEdUser + " ed25519," + kEmptyUser + " mysql_native_password");
  }

  void TearDown() override {
    if (!TargetDb) return;
    if (osUser() != "root") TargetDb->exec("DROP USER IF EXISTS '" + osUser() + "'@'localhost'");
    for (const std::string host : {"127.0.0.1", "localhost"}) {
      TargetDb->exec("DROP USER IF EXISTS '" + kEdUser + "'@'" + host + "', '" + kEmptyUser +
                     "'@'" + host + "'");
    }
  }

  ServerInfo Target;
  std::unique_ptr<Db> TargetDb;
};

TEST_P(Login, TargetLoginWithThePluginCopiesTheProject) {
  const LoginCase& c = GetParam();
  std::string account =
      replaced(c.Account, "{tcp}", "tcp(127.0.0.1:" + std::to_string(Target.Port) + ")");
  account = replaced(account, "{socket}", "unix(" + Target.Socket + ")");
  account = replaced(account, "{test}", Target.User + ":" + Target.Password);
  account = replaced(account, "{osuser}", osUser());
  RunResult r = runTool({"-project", "42", "-source", tcpDsn(Source, Database), "-target",
                         account + "/" + Database + "?" + kDefaultParams});
  ASSERT_FALSE(r.Lines.empty());
  if (!c.Failure.empty()) {
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines.back(),
              replaced(c.Failure, "{address}", "127.0.0.1:" + std::to_string(Target.Port)));
    EXPECT_EQ(TargetDb->count("SELECT COUNT(*) FROM m_stream_messages WHERE id IN (100, 101)"), 2u);
    return;
  }
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Lines.back(), "Migration completed successfully!");
  EXPECT_EQ(projectFingerprint(*TargetDb), projectFingerprint(*SourceDb));
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, Login,
    ::testing::Values(
        LoginCase{"Ed25519OverTcp", kEdUser + ":" + kEdPassword + "@{tcp}"},
        LoginCase{"Ed25519OverTheSocket", kEdUser + ":" + kEdPassword + "@{socket}"},
        LoginCase{"Ed25519WrongPassword", kEdUser + ":wrong@{tcp}",
                  "Failed to ping target database: Error 1045 (28000): Access denied for user '" +
                      kEdUser + "'@'127.0.0.1' (using password: YES) (target {address})"},
        LoginCase{"NativeEmptyPasswordWithoutColon", kEmptyUser + "@{tcp}"},
        LoginCase{"NativeEmptyPasswordWithColon", kEmptyUser + ":@{tcp}"},
        LoginCase{"PasswordOverTheSocket", "{test}@{socket}"},
        // The account has no password: only the unix_socket plugin lets it in.
        LoginCase{"UnixSocketPluginAsTheOsUser", "{osuser}@{socket}"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace testsupport
