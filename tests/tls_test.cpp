// Encryption modes against the TLS test server (certificate for 127.0.0.1 and localhost, signed
// by the test CA) and against the source and target servers, which offer no TLS.
//
// The tool takes no CA of its own: the client library verifies against OpenSSL's default verify
// paths, so SSL_CERT_FILE (or SSL_CERT_DIR) points it at a CA, read afresh for every connection.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/client.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/login_relay.h"

namespace testsupport {
namespace {

constexpr std::string_view kTlsNotOffered = "TLS requested but server does not support TLS";
constexpr std::string_view kUnknownCa =
    "TLS/SSL error: self-signed certificate in certificate chain";
constexpr std::string_view kHostMismatch =
    "TLS/SSL error: Validation of SSL server certificate failed";

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

// Which CA the client library is pointed at through OpenSSL's environment.
enum class Ca { System, Test, Wrong };

std::string caFile(Ca ca) {
  switch (ca) {
    case Ca::System:
      return "";
    case Ca::Test:
      return envOr("MIGRATE_TEST_TLS_CA");
    case Ca::Wrong:
      return envOr("MIGRATE_TEST_WRONG_CA");
  }
  return "";
}

// Points OpenSSL's default verify file at `ca` for the current scope, with SSL_CERT_DIR cleared
// so that only the chosen file and the system store count.
class ScopedCa {
 public:
  explicit ScopedCa(Ca ca) : file_(save("SSL_CERT_FILE")), dir_(save("SSL_CERT_DIR")) {
    ::unsetenv("SSL_CERT_DIR");
    if (ca == Ca::System) {
      ::unsetenv("SSL_CERT_FILE");
    } else {
      ::setenv("SSL_CERT_FILE", caFile(ca).c_str(), 1);
    }
  }
  ~ScopedCa() {
    restore("SSL_CERT_FILE", file_);
    restore("SSL_CERT_DIR", dir_);
  }
  ScopedCa(const ScopedCa&) = delete;
  ScopedCa& operator=(const ScopedCa&) = delete;

 private:
  static std::optional<std::string> save(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> file_;
  std::optional<std::string> dir_;
};

// A connection string for the TLS server reached as `host`, which must lead to 127.0.0.1.
std::string tlsDsn(const std::string& tls, const std::string& host = "127.0.0.1") {
  ServerInfo s = *server(Side::Tls);
  return s.User + ":" + s.Password + "@tcp(" + host + ":" + std::to_string(s.Port) + ")/" +
         s.Database + "?charset=utf8mb4&tls=" + tls;
}

// Returns the session's cipher as the server reports it (empty: not encrypted), read through
// the handle's own transaction.
std::string serverCipher(db::Handle& handle) {
  auto tx = handle.begin();
  if (!tx) {
    ADD_FAILURE() << "begin: " << tx.error().message();
    return "";
  }
  auto rows = tx->query("SHOW SESSION STATUS LIKE 'Ssl_cipher'", {});
  if (!rows) {
    ADD_FAILURE() << "query: " << rows.error().message();
    return "";
  }
  values::Text cipher;
  if (!rows->next()) {
    ADD_FAILURE() << "no Ssl_cipher row: "
                  << (rows->status() ? "" : rows->status().error().message());
    return "";
  }
  if (auto st = rows->read(1, cipher); !st) ADD_FAILURE() << st.error().message();
  rows->close();
  if (auto st = tx->rollback(); !st) ADD_FAILURE() << st.error().message();
  return cipher.Value;
}

bool haveTlsServer() {
  return server(Side::Tls) && !caFile(Ca::Test).empty() && !caFile(Ca::Wrong).empty();
}

#define REQUIRE_TLS_SERVER() REQUIRE_SERVERS_FOR(haveTlsServer(), "TLS test server")

struct ConnectCase {
  std::string Name;
  std::string Tls;
  std::string Host;
  Ca Trust;
  bool Encrypted;
};

TEST(TlsServer, EachModeConnectsAsItPromises) {
  REQUIRE_TLS_SERVER();
  const std::vector<ConnectCase> cases = {
      {"verified by IP", "true", "127.0.0.1", Ca::Test, true},
      {"verified by name", "true", "localhost", Ca::Test, true},
      // Neither the CA nor the host name is looked at.
      {"skip-verify, wrong CA", "skip-verify", "127.0.0.1", Ca::Wrong, true},
      {"skip-verify, host not in certificate", "SKIP-VERIFY", "127.1", Ca::System, true},
      {"preferred, wrong CA", "preferred", "127.0.0.1", Ca::Wrong, true},
      {"off stays in the clear", "false", "127.0.0.1", Ca::Test, false},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScopedCa trust(c.Trust);
    auto handle = db::Handle::fromConnectionString(tlsDsn(c.Tls, c.Host));
    ASSERT_TRUE(handle) << handle.error().message();
    auto st = (*handle)->ping();
    ASSERT_TRUE(st) << st.error().message();
    std::string cipher = serverCipher(**handle);
    if (c.Encrypted) {
      EXPECT_NE(cipher, "");
    } else {
      EXPECT_EQ(cipher, "");
    }
  }
}

struct RefusalCase {
  std::string Name;
  std::string Host;
  Ca Trust;
  std::string_view Message;
};

TEST(TlsServer, VerificationRefusesUntrustedOrMismatchedCertificates) {
  REQUIRE_TLS_SERVER();
  const std::vector<RefusalCase> cases = {
      {"system store lacks the test CA", "127.0.0.1", Ca::System, kUnknownCa},
      {"CA that signed nothing", "127.0.0.1", Ca::Wrong, kUnknownCa},
      // 127.1 reaches 127.0.0.1, but the certificate names neither it nor a host of that name.
      {"host not in certificate", "127.1", Ca::Test, kHostMismatch},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScopedCa trust(c.Trust);
    auto handle = db::Handle::fromConnectionString(tlsDsn("true", c.Host));
    ASSERT_TRUE(handle) << handle.error().message();
    auto st = (*handle)->ping();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), c.Message);
    // A failed connection leaves nothing behind: the next use tries afresh and fails the same.
    auto again = (*handle)->begin();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), c.Message);
  }
}

TEST(TlsPlainServer, RequiredModesRefuseBeforeAnyLogin) {
  REQUIRE_SERVERS();
  ServerInfo target = *server(Side::Target);
  for (std::string tls : {"true", "skip-verify"}) {
    SCOPED_TRACE(tls);
    // The proxy logs each command that follows a login. The password is right, so a login that
    // happened would show there, if only as the QUIT of the refused connection.
    FaultProxy proxy(target.Host, target.Port);
    auto handle = db::Handle::fromConnectionString(
        dsn(Side::Target, "charset=utf8mb4&tls=" + tls, proxy.port()));
    ASSERT_TRUE(handle) << handle.error().message();
    auto st = (*handle)->ping();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), kTlsNotOffered);
    // A QUIT gets no answer, so wait for it by a plain login through the same proxy: once that
    // has its answers, the proxy has read whatever the refused connection sent before it.
    auto plain =
        db::Handle::fromConnectionString(dsn(Side::Target, "charset=utf8mb4", proxy.port()));
    ASSERT_TRUE(plain) << plain.error().message();
    ASSERT_TRUE((*plain)->ping());
    EXPECT_EQ(joinLines(proxy.commandLog()), "QUERY SET NAMES utf8mb4\nPING\n");
  }
}

// Without verification the greeting is judged on the one connection the handle opens: a server
// sees no connection that closes before its login, and one without TLS gets no login packet at all.
TEST(TlsSkipVerify, OpensOneConnectionPerHandle) {
  REQUIRE_TLS_SERVER();
  REQUIRE_SERVERS();
  auto viaRelay = [](const ServerInfo& s, const LoginRelay& relay, const std::string& tls) {
    return s.User + ":" + s.Password + "@tcp(127.0.0.1:" + std::to_string(relay.port()) + ")/" +
           s.Database + "?charset=utf8mb4&tls=" + tls;
  };
  {
    SCOPED_TRACE("TLS server");
    const ServerInfo tls = *server(Side::Tls);
    LoginRelay relay(tls.Host, tls.Port);
    auto handle = db::Handle::fromConnectionString(viaRelay(tls, relay, "skip-verify"));
    ASSERT_TRUE(handle) << handle.error().message();
    auto st = (*handle)->ping();
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_NE(serverCipher(**handle), "");
    EXPECT_EQ(relay.connectionCount(), 1u);
    ASSERT_EQ(relay.logins().size(), 1u);
    EXPECT_TRUE(relay.logins().front().TlsRequest);
  }
  {
    SCOPED_TRACE("plain server");
    const ServerInfo plain = *server(Side::Target);
    LoginRelay relay(plain.Host, plain.Port);
    auto handle = db::Handle::fromConnectionString(viaRelay(plain, relay, "skip-verify"));
    ASSERT_TRUE(handle) << handle.error().message();
    auto st = (*handle)->ping();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), kTlsNotOffered);
    EXPECT_EQ(relay.connectionCount(), 1u);
    // Once a plain login through the same relay has its answer, the relay has read whatever the
    // refused connection sent before it.
    auto clear = db::Handle::fromConnectionString(viaRelay(plain, relay, "false"));
    ASSERT_TRUE(clear) << clear.error().message();
    ASSERT_TRUE((*clear)->ping());
    ASSERT_EQ(relay.logins().size(), 1u);
    EXPECT_FALSE(relay.logins().front().TlsRequest);
    EXPECT_EQ(relay.logins().front().User, plain.User);
  }
}

// A greeting that comes in two pieces is judged once its capabilities are in, within readTimeout:
// the TLS server is encrypted to, the plain server gets no login, and a greeting whose second piece
// comes too late fails at the limit with the client library's words for a late greeting.
TEST(TlsSkipVerify, JudgesAGreetingThatComesInPieces) {
  REQUIRE_TLS_SERVER();
  REQUIRE_SERVERS();
  using namespace std::chrono_literals;
  struct Case {
    std::string Name;
    ServerInfo Server;
    std::chrono::milliseconds ReadTimeout;
    std::string Failure;  // empty: connected, encrypted
  };
  const std::vector<Case> cases = {
      {"TLS server", *server(Side::Tls), 2000ms, ""},
      {"plain server", *server(Side::Target), 2000ms, std::string(kTlsNotOffered)},
      {"rest after the limit", *server(Side::Tls), 200ms,
       "Lost connection to server at 'handshake: reading initial communication packet', system "
       "error: 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LoginRelay relay(c.Server.Host, c.Server.Port,
                     {.GreetingDelay = 400ms, .GreetingSentAhead = 12});
    auto handle = db::Handle::fromConnectionString(
        c.Server.User + ":" + c.Server.Password + "@tcp(127.0.0.1:" + std::to_string(relay.port()) +
        ")/" + c.Server.Database + "?charset=utf8mb4&tls=skip-verify&readTimeout=" +
        std::to_string(c.ReadTimeout.count()) + "ms");
    ASSERT_TRUE(handle) << handle.error().message();
    const auto start = std::chrono::steady_clock::now();
    auto st = (*handle)->ping();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (c.Failure.empty()) {
      ASSERT_TRUE(st) << st.error().message();
      EXPECT_NE(serverCipher(**handle), "");
      EXPECT_GE(waited, 400ms);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), c.Failure);
    }
    if (c.ReadTimeout < 400ms) {
      EXPECT_GE(waited, c.ReadTimeout);
      EXPECT_LT(waited, 400ms);
    }
    (*handle)->close();
    EXPECT_EQ(relay.connectionCount(), 1u);
    for (const LoginPacket& login : relay.logins()) EXPECT_TRUE(login.TlsRequest);
  }
}

TEST(TlsPlainServer, PreferredFallsBackToTheClear) {
  REQUIRE_SERVERS();
  auto handle =
      db::Handle::fromConnectionString(dsn(Side::Target, "charset=utf8mb4&tls=preferred"));
  ASSERT_TRUE(handle) << handle.error().message();
  auto st = (*handle)->ping();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(serverCipher(**handle), "");
}

class TlsTool : public ServerTest {};

struct ToolCase {
  std::string Name;
  std::string Source;
  std::string Target;
  std::map<std::string, std::string> Env;
  std::string FirstLine;
};

// Removes a directory of the test's own when the test ends, however it ends.
struct TempDir {
  std::filesystem::path Path;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
};

TEST_F(TlsTool, PingsReportEncryptionFailuresAndTheCaComesFromOpenSsl) {
  const std::string plain = kDefaultParams + "&tls=false";
  const std::string notOffered(kTlsNotOffered);
  // A ping's failure ends with its side and the server's address.
  auto at = [](const char* name, Side side) {
    return std::string(" (") + name + " " + server(side)->Host + ":" +
           std::to_string(server(side)->Port) + ")";
  };
  std::vector<ToolCase> cases = {
      {"tls=true, plain source",
       dsn(Side::Source, kDefaultParams + "&tls=true"),
       dsn(Side::Target, plain),
       {},
       "Failed to ping source database: " + notOffered + at("source", Side::Source)},
      {"tls=skip-verify, plain source",
       dsn(Side::Source, kDefaultParams + "&tls=skip-verify"),
       dsn(Side::Target, plain),
       {},
       "Failed to ping source database: " + notOffered + at("source", Side::Source)},
      {"tls=true, plain target",
       dsn(Side::Source, plain),
       dsn(Side::Target, kDefaultParams + "&tls=true"),
       {},
       "Failed to ping target database: " + notOffered + at("target", Side::Target)},
  };
  // With the source on the TLS server, a run that gets past both pings fails at step 1: the TLS
  // server's database holds no message tables.
  const std::string started = "Starting migration for project_id=5";
  TempDir caDir{std::filesystem::temp_directory_path() /
                ("migrate-tls-ca-" + std::to_string(::getpid()))};
  if (haveTlsServer()) {
    // OpenSSL's hashed directory layout, for SSL_CERT_DIR.
    std::filesystem::create_directories(caDir.Path);
    std::filesystem::copy_file(caFile(Ca::Test), caDir.Path / "ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::string rehash = "openssl rehash '" + caDir.Path.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(rehash.c_str()), 0);
    const std::string source = tlsDsn("true") + "&parseTime=True&loc=UTC";
    const std::string target = dsn(Side::Target, plain);
    cases.push_back(
        {"CA from SSL_CERT_FILE", source, target, {{"SSL_CERT_FILE", caFile(Ca::Test)}}, started});
    cases.push_back(
        {"CA from SSL_CERT_DIR", source, target, {{"SSL_CERT_DIR", caDir.Path.string()}}, started});
    cases.push_back(
        {"CA unknown",
         source,
         target,
         {{"SSL_CERT_FILE", caFile(Ca::Wrong)}},
         "Failed to ping source database: " + std::string(kUnknownCa) + at("source", Side::Tls)});
  }
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = runTool({"-project", "5", "-source", c.Source, "-target", c.Target}, c.Env);
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    ASSERT_FALSE(r.Lines.empty()) << r.Stderr;
    EXPECT_EQ(r.Lines.front(), c.FirstLine) << r.Stderr;
    if (c.FirstLine == started) {
      EXPECT_NE(r.Lines.back().find("migrate_tls.m_stream_messages"), std::string::npos)
          << r.Stderr;
    } else {
      EXPECT_EQ(r.Lines.size(), 1u) << r.Stderr;
    }
  }
}

}  // namespace
}  // namespace testsupport
