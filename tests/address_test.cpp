// A tcp address whose port is written empty (or 0) goes nowhere else: the client library takes
// port 0 as its default port, so the tool must neither hand it 0 nor choose a port of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "internal/login.h"
#include "tests/support/fixtures.h"
#include "tests/support/sockets.h"

namespace testsupport {
namespace {

// A loopback port that refuses connections: bound, so no one else takes it, and not listening.
class RefusingPort {
 public:
  explicit RefusingPort(int family) {
    fd_ = Fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_storage addr{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&addr);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      length = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&addr);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *in;
    }
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      fd_.reset();
      return;
    }
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  bool ok() const { return static_cast<bool>(fd_); }
  uint16_t port() const { return port_; }

 private:
  Fd fd_;
  uint16_t port_ = 0;
};

// Listens on [::1] at `port`, or returns an empty descriptor when that port is taken there.
Fd listenOnIpv6Loopback(uint16_t port) {
  Fd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  int only = 1;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  addr.sin6_port = htons(port);
  if (!fd || ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return Fd();
  }
  return fd;
}

std::string failure(const std::string& source, const std::map<std::string, std::string>& env) {
  // Bounded: a connection that reaches a listener which never answers would wait for ever.
  BackgroundRun run(
      {"-project", "5", "-source", source, "-target", "u:p@unix(/nonexistent/mysqld.sock)/db"},
      env);
  RunResult r = run.wait(std::chrono::seconds(20));
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  return r.Lines.empty() ? "" : r.Lines.back();
}

TEST(SplitAddress, APortWrittenEmptyOrZeroIsNoPort) {
  struct Case {
    std::string Address;
    std::string Host;
    unsigned int Port;
    bool NoPort;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:", "127.0.0.1", 0, true},
           {"[::1]:", "::1", 0, true},
           {"127.0.0.1:0", "127.0.0.1", 0, true},
           {"[::1]:0", "::1", 0, true},
           {":", "127.0.0.1", 0, true},
           {"127.0.0.1:3306", "127.0.0.1", 3306, false},
           {"[::1]:3307", "::1", 3307, false},
           {"db.internal:1", "db.internal", 1, false},
       }) {
    dsn::ConnectionSettings s;
    s.Network = "tcp";
    s.Address = c.Address;
    auto a = db::splitAddress(s);
    ASSERT_TRUE(a) << c.Address;
    EXPECT_EQ(a->Host, c.Host) << c.Address;
    EXPECT_EQ(a->NoPort, c.NoPort) << c.Address;
    // A port the string does not give is never chosen for it.
    EXPECT_EQ(a->Port, c.Port) << c.Address;
  }
}

TEST(SplitAddress, RefusesWhatNamesNoPortOrNoAddress) {
  struct Case {
    std::string Network;
    std::string Address;
    std::string Message;
  };
  for (const Case& c : std::vector<Case>{
           {"tcp", "127.0.0.1:65536", "invalid port \"65536\""},
           {"tcp", "127.0.0.1:99999", "invalid port \"99999\""},
           {"tcp", "127.0.0.1:4294967296", "invalid port \"4294967296\""},
           {"tcp", "[::1]:65536", "invalid port \"65536\""},
           {"tcp", "127.0.0.1:-1", "invalid port \"-1\""},
           {"tcp", "127.0.0.1:+1", "invalid port \"+1\""},
           {"tcp", "127.0.0.1: 1", "invalid port \" 1\""},
           {"tcp", "127.0.0.1:33o6", "invalid port \"33o6\""},
           {"tcp", "127.0.0.1:3306 ", "invalid port \"3306 \""},
           {"tcp", "[::1]:x", "invalid port \"x\""},
           {"tcp", "[::1:3306", "invalid address [::1:3306"},
           {"udp", "127.0.0.1:3306", "unsupported network udp"},
           {"tcp6", "[::1]:3306", "unsupported network tcp6"},
           {"tcp:secret", "127.0.0.1:3306", "unsupported network tcp:****"},
       }) {
    dsn::ConnectionSettings s;
    s.Network = c.Network;
    s.Address = c.Address;
    auto a = db::splitAddress(s);
    ASSERT_FALSE(a) << c.Network << " " << c.Address;
    EXPECT_EQ(a.error().message(), c.Message) << c.Network << " " << c.Address;
  }
  dsn::ConnectionSettings highest;
  highest.Network = "tcp";
  highest.Address = "127.0.0.1:65535";
  auto a = db::splitAddress(highest);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Port, 65535u);
}

TEST(SplitAddress, AnOutOfRangePortFailsThePingInsteadOfGoingElsewhere) {
  // 99999 cut to 16 bits is 34463: were it handed on, the ping would reach that port.
  EXPECT_EQ(failure("u:p@tcp(127.0.0.1:99999)/db", {}),
            "Failed to ping source database: invalid port \"99999\" (source 127.0.0.1:99999)");
}

TEST(EmptyPort, FailsAsARefusedConnectionToTheAddressAsWritten) {
  // Were the library given port 0, it would go to its default port, which MYSQL_TCP_PORT points
  // at this listener; a connection arriving here is the fault.
  // The [::1] cases would reach the default port on ::1, so the trap listens there as well.
  uint16_t trapPort = 0;
  Fd trap;
  Fd trap6;
  for (int attempt = 0; attempt < 20 && !trap6; ++attempt) {
    trap = listenOnLoopback(8, SOCK_NONBLOCK, trapPort, "trap");
    trap6 = listenOnIpv6Loopback(trapPort);
  }
  ASSERT_TRUE(trap6) << "cannot listen on [::1] at the trap's port";
  const std::map<std::string, std::string> env = {{"MYSQL_TCP_PORT", std::to_string(trapPort)}};

  struct Case {
    int Family;
    std::string Host;  // as written in the string
    std::string Params;
  };
  for (const Case& c : std::vector<Case>{
           {AF_INET, "127.0.0.1", ""},
           {AF_INET6, "[::1]", ""},
           {AF_INET, "127.0.0.1", "?tls=skip-verify"},
           {AF_INET6, "[::1]", "?tls=skip-verify"},
       }) {
    RefusingPort refusing(c.Family);
    if (!refusing.ok()) {
      ADD_FAILURE() << "cannot bind a loopback port for " << c.Host;
      continue;
    }
    const std::string refused = failure(
        "u:p@tcp(" + c.Host + ":" + std::to_string(refusing.port()) + ")/db" + c.Params, env);
    ASSERT_TRUE(refused.starts_with("Failed to ping source database: Can't connect to server on"))
        << refused;
    // The line ends with the side and its address as written.
    const std::string side = " (source " + c.Host + ":" + std::to_string(refusing.port()) + ")";
    ASSERT_TRUE(refused.ends_with(side)) << refused;
    std::string want = refused.substr(0, refused.size() - side.size());
    // Should the message name the port, the port as written is the only difference.
    if (size_t at = want.find(":" + std::to_string(refusing.port()) + "'");
        at != std::string::npos) {
      want.erase(at + 1, std::to_string(refusing.port()).size());
    }
    EXPECT_EQ(failure("u:p@tcp(" + c.Host + ":)/db" + c.Params, env),
              want + " (source " + c.Host + ":)");
    if (c.Params.empty()) {
      EXPECT_EQ(failure("u:p@tcp(" + c.Host + ":0)/db", env), want + " (source " + c.Host + ":0)");
    }
  }
  for (const Fd* listener : {&trap, &trap6}) {
    int accepted = ::accept(listener->get(), nullptr, nullptr);
    EXPECT_LT(accepted, 0) << "a connection reached the client library's default port on "
                           << (listener == &trap ? "127.0.0.1" : "[::1]");
    EXPECT_TRUE(accepted >= 0 || errno == EAGAIN || errno == EWOULDBLOCK);
    if (accepted >= 0) ::close(accepted);
  }
}

}  // namespace
}  // namespace testsupport
