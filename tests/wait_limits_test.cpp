// The connection string's time-outs hold to the millisecond on every wait: the connect, the
// greeting, the login's answer and a statement's answer, each ended at its own limit with the
// client library's own words for it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/wait.h"
#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/login_relay.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kProject = 7;
const std::string kPingSource = "Failed to ping source database: ";
const std::string kPingTarget = "Failed to ping target database: ";

// How far past its limit a failed run may end: process start, the other connection's login, a
// busy machine. A whole-second rounding of the limit shows well beyond it.
constexpr auto kSlack = 350ms;

struct TimedRun {
  RunResult Result;
  std::chrono::milliseconds Elapsed{0};
};

std::string lastLine(const RunResult& r) { return r.Lines.empty() ? "" : r.Lines.back(); }

class WaitLimits : public ServerTest {
 protected:
  TimedRun run(const std::string& sourceDsn, const std::string& targetDsn) const {
    const auto start = Clock::now();
    BackgroundRun background(
        {"-project", std::to_string(kProject), "-source", sourceDsn, "-target", targetDsn});
    TimedRun t{background.wait(30s), {}};
    t.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return t;
  }

  void seed() {
    source().exec(insertSelect("m_stream_messages",
                               {{"id", "seq"},
                                {"uid", "7"},
                                {"project_id", std::to_string(kProject)},
                                {"sender_id", "'user-1'"},
                                {"message_timestamp", "'2024-05-01 10:00:00'"},
                                {"agent_gen_message_id", "CONCAT('g-', seq)"},
                                {"turn_id", "seq"}},
                               "FROM seq_1_to_3"));
  }
};

struct LimitCase {
  const char* Name;
  LoginRelayOptions Relay;
  std::string Params;
  std::chrono::milliseconds Limit;  // when the run must fail; for a success, the least it takes
  std::string Failure;              // its fatal line; empty: the run succeeds
};

// Every login wait through the relay, in one table: fractions of a second and whole seconds,
// and a connect limit that a late greeting does not reach.
TEST_F(WaitLimits, LoginWaitsEndAtTheirLimitToTheMillisecond) {
  const std::string lateGreeting =
      kPingSource +
      "Lost connection to server at 'handshake: reading initial communication packet', "
      "system error: 11";
  const std::string unansweredLogin =
      kPingSource + "Lost connection to server at 'reading authorization packet', system error: 11";
  // The look for TLS in the greeting reads it on the one connection, as the library would.
  const std::string& lateGreetingBeforeTls = lateGreeting;
  const std::vector<LimitCase> cases = {
      {"greeting 0.9 s late, readTimeout=300ms",
       {900ms, true},
       "&readTimeout=300ms",
       300ms,
       lateGreeting},
      {"greeting 1.8 s late, readTimeout=1500ms",
       {1800ms, true},
       "&readTimeout=1500ms",
       1500ms,
       lateGreeting},
      {"greeting 2 s late, readTimeout=1s", {2s, true}, "&readTimeout=1s", 1000ms, lateGreeting},
      {"login never answered, readTimeout=0.4s",
       {0ms, false},
       "&readTimeout=0.4s",
       400ms,
       unansweredLogin},
      {"login never answered, readTimeout=1s",
       {0ms, false},
       "&readTimeout=1s",
       1000ms,
       unansweredLogin},
      // The look for TLS in the greeting waits for it with the same limit.
      {"greeting 0.9 s late before TLS, readTimeout=300ms",
       {900ms, true},
       "&tls=skip-verify&readTimeout=300ms",
       300ms,
       lateGreetingBeforeTls},
      {"greeting 2 s late before TLS, readTimeout=1s",
       {2s, true},
       "&tls=skip-verify&readTimeout=1s",
       1000ms,
       lateGreetingBeforeTls},
      // The connect is instant: a greeting that comes late is a read, not the connect.
      {"greeting 0.9 s late, timeout=300ms",
       {900ms, true},
       "&timeout=300ms&readTimeout=10s",
       900ms,
       ""},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoginRelay relay(server(Side::Source)->Host, server(Side::Source)->Port, c.Relay);
    BackgroundRun background({"-project", std::to_string(kProject), "-source",
                              dsn(Side::Source, kDefaultParams + c.Params, relay.port()), "-target",
                              dsn(Side::Target)});
    RunResult r = background.wait(30s);
    const auto ended = Clock::now();
    ASSERT_TRUE(relay.firstAcceptedAt()) << r.Stderr;
    // From the connection on: starting the process and reading its options are not counted.
    const auto waited = ended - *relay.firstAcceptedAt();
    if (c.Failure.empty()) {
      EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
      EXPECT_EQ(lastLine(r), "Migration completed successfully!") << r.Stderr;
      EXPECT_GE(waited, c.Limit);
      continue;
    }
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    // Ending with the side and the address the tool was pointed at.
    EXPECT_EQ(lastLine(r), c.Failure + " (source " + server(Side::Source)->Host + ":" +
                               std::to_string(relay.port()) + ")")
        << r.Stderr;
    EXPECT_GE(waited, c.Limit);
    EXPECT_LT(waited, c.Limit + kSlack);
  }
}

TEST_F(WaitLimits, TimeoutEndsAConnectToAFullBacklogToTheMillisecond) {
  for (const auto& [params, limit] :
       {std::pair{"&timeout=300ms", 300ms}, std::pair{"&timeout=1s", 1000ms}}) {
    SCOPED_TRACE(params);
    StalledPort stalled;
    TimedRun t = run(dsn(Side::Source, kDefaultParams + params, stalled.port()), dsn(Side::Target));
    EXPECT_EQ(t.Result.ExitCode, 1);
    EXPECT_EQ(lastLine(t.Result),
              kPingSource + "Can't connect to server on '127.0.0.1' (107) (source " +
                  server(Side::Source)->Host + ":" + std::to_string(stalled.port()) + ")")
        << t.Result.Stderr;
    EXPECT_GE(t.Elapsed, limit);
    EXPECT_LT(t.Elapsed, limit + kSlack);
  }
}

// After the login, a wait for a statement's answer ends at readTimeout and a wait to send one at
// writeTimeout. The whole-second cases read as the client library's own time-outs always have.
TEST_F(WaitLimits, StatementWaitsEndAtTheirLimitToTheMillisecond) {
  struct Case {
    const char* Name;
    FaultRule Rule;
    std::string Params;
    std::chrono::milliseconds Limit;
    std::string Failure;  // the fatal line
  };
  const std::string lost =
      "Migration failed: failed to migrate stream messages: Lost connection to server during query";
  const FaultRule lateAnswer{.Match = FaultRule::Command::Prepare,
                             .Sql = "INSERT INTO m_stream_messages",
                             .Prefix = true,
                             .Do = FaultRule::Action::Delay,
                             .Delay = 900ms};
  FaultRule lateAnswerLong = lateAnswer;
  lateAnswerLong.Delay = 2500ms;
  // The contents' insert sends a large value, which backs up behind a server that reads nothing.
  const FaultRule stalledRead{.Match = FaultRule::Command::Prepare,
                              .Sql = "INSERT INTO m_stream_contents",
                              .Prefix = true,
                              .Do = FaultRule::Action::Stall,
                              .Delay = 900ms};
  FaultRule stalledReadLong = stalledRead;
  stalledReadLong.Delay = 2500ms;
  const std::string lostContents =
      "Migration failed: failed to migrate stream contents: Server has gone away";
  const std::vector<Case> cases = {
      {"answer 0.9 s late, readTimeout=500ms", lateAnswer, "&readTimeout=500ms", 500ms, lost},
      {"answer 2.5 s late, readTimeout=1s", lateAnswerLong, "&readTimeout=1s", 1000ms, lost},
      {"server reads nothing for 0.9 s, writeTimeout=300ms", stalledRead, "&writeTimeout=300ms",
       300ms, lostContents},
      {"server reads nothing for 2.5 s, writeTimeout=1s", stalledReadLong, "&writeTimeout=1s",
       1000ms, lostContents},
  };
  seed();
  source().exec(insertRow("m_stream_contents", {{"main_message_id", "1"},
                                                {"agent_gen_message_id", "'g-1'"},
                                                {"message_timestamp", "'2024-05-01 10:00:00'"},
                                                {"content", "REPEAT('x', 24 * 1024 * 1024)"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
    proxy.addRule(c.Rule);
    BackgroundRun background({"-project", std::to_string(kProject), "-source", dsn(Side::Source),
                              "-target",
                              dsn(Side::Target, kDefaultParams + c.Params, proxy.port())});
    RunResult r = background.wait(30s);
    const auto ended = Clock::now();
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    ASSERT_EQ(proxy.firedCount(), 1u);
    // From the fault on, the run's only wait is the one the limit ends: reading the large value
    // from the source before it, which a loaded or sanitized build makes slow, is not counted.
    const auto waited = ended - *proxy.lastFiredAt();
    // The time-out names the side that ran out of time, at the address the tool was given.
    EXPECT_EQ(lastLine(r), c.Failure + " (target " + server(Side::Target)->Host + ":" +
                               std::to_string(proxy.port()) + ")")
        << r.Stderr;
    EXPECT_GE(waited, c.Limit - 50ms);
    EXPECT_LT(waited, c.Limit + kSlack);
  }
}

// The same over TLS, where the library reads through its TLS layer: a trigger holds each insert.
TEST_F(WaitLimits, TlsStatementWaitEndsAtReadTimeout) {
  REQUIRE_SERVERS_FOR(server(Side::Tls), "TLS test server");
  struct Case {
    const char* Name;
    std::string Sleep;
    std::string Params;
    std::chrono::milliseconds Limit;
  };
  const std::vector<Case> cases = {
      {"insert held 0.9 s, readTimeout=500ms", "0.9", "&readTimeout=500ms", 500ms},
      {"insert held 2.5 s, readTimeout=1s", "2.5", "&readTimeout=1s", 1000ms},
  };
  seed();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto tls = freshDatabase(Side::Tls, Database);
    // The held insert notes when it began in a table that the run's rollback does not undo: the
    // wait is measured from there, as the proxy's faults are, on the same machine's clock.
    tls->exec("CREATE TABLE held_at (began DECIMAL(20,6)) ENGINE=Aria");
    tls->exec(
        "CREATE TRIGGER held BEFORE INSERT ON m_stream_messages FOR EACH ROW BEGIN INSERT INTO "
        "held_at VALUES (UNIX_TIMESTAMP(SYSDATE(6))); SET @held = SLEEP(" +
        c.Sleep + "); END");
    BackgroundRun background(
        {"-project", std::to_string(kProject), "-source", dsn(Side::Source), "-target",
         testsupport::dsn(Side::Tls, kDefaultParams + "&tls=skip-verify" + c.Params, std::nullopt,
                          Database)});
    RunResult r = background.wait(30s);
    const auto ended = std::chrono::system_clock::now();
    const std::optional<std::string> began = tls->value("SELECT MIN(began) FROM held_at");
    ASSERT_TRUE(began) << r.Stderr;
    const auto waited = ended - std::chrono::system_clock::time_point(std::chrono::microseconds(
                                    std::llround(std::stod(*began) * 1e6)));
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(lastLine(r),
              "Migration failed: failed to migrate stream messages: TLS/SSL error: Connection "
              "timed out (110) (target " +
                  server(Side::Tls)->Host + ":" + std::to_string(server(Side::Tls)->Port) + ")")
        << r.Stderr;
    EXPECT_GE(waited, c.Limit - 50ms);
    EXPECT_LT(waited, c.Limit + kSlack);
  }
}

// A TLS handshake runs in the client library's blocking calls, which the loop cannot drive: the
// socket's time-outs end it, exact once a wait of the login has come back to the loop, else the
// library's own, the limit rounded up to whole seconds. Either way within a second of the limit,
// on either side, over the one connection.
TEST_F(WaitLimits, StalledTlsHandshakeEndsWithinASecondOfItsLimit) {
  REQUIRE_SERVERS_FOR(server(Side::Tls), "TLS test server");
  struct Case {
    const char* Name;
    LoginRelayOptions Relay;
    std::string Params;
    std::chrono::milliseconds Limit;
  };
  const LoginRelayOptions afterGreeting{.AnswerLogin = false};
  const LoginRelayOptions insideServerHello{.ServerBytesAfterLogin = 20};
  const std::vector<Case> cases = {
      {"stall after the greeting, skip-verify, readTimeout=1500ms", afterGreeting,
       "&tls=skip-verify&readTimeout=1500ms&writeTimeout=1500ms", 1500ms},
      {"stall inside the ServerHello, skip-verify, readTimeout=1s", insideServerHello,
       "&tls=skip-verify&readTimeout=1s&writeTimeout=1s", 1000ms},
      {"stall inside the ServerHello, preferred, readTimeout=300ms", insideServerHello,
       "&tls=preferred&readTimeout=300ms", 300ms},
      {"stall after the greeting, true, readTimeout=2s", afterGreeting, "&tls=true&readTimeout=2s",
       2000ms},
  };
  const ServerInfo tls = *server(Side::Tls);
  for (const Case& c : cases) {
    for (Side side : {Side::Source, Side::Target}) {
      SCOPED_TRACE(std::string(c.Name) + (side == Side::Source ? ", source" : ", target"));
      LoginRelay relay(tls.Host, tls.Port, c.Relay);
      const std::string stalled =
          testsupport::dsn(Side::Tls, kDefaultParams + c.Params, relay.port(), tls.Database);
      TimedRun t =
          side == Side::Source ? run(stalled, dsn(Side::Target)) : run(dsn(Side::Source), stalled);
      EXPECT_EQ(t.Result.ExitCode, 1) << t.Result.Stderr;
      EXPECT_EQ(lastLine(t.Result), std::string(side == Side::Source ? kPingSource : kPingTarget) +
                                        "TLS/SSL error: Connection timed out (110) (" +
                                        (side == Side::Source ? "source " : "target ") + tls.Host +
                                        ":" + std::to_string(relay.port()) + ")")
          << t.Result.Stderr;
      EXPECT_EQ(relay.logins().size(), 1u);
      EXPECT_EQ(relay.connectionCount(), 1u);
      EXPECT_GE(t.Elapsed, c.Limit);
      EXPECT_LT(t.Elapsed, c.Limit + 1s);
    }
  }
}

// Every wait takes its limit from this one conversion.
TEST(WaitLimit, KeepsMillisecondsAndNeverShortensALimitToNone) {
  using std::chrono::milliseconds;
  const struct {
    int64_t Ns;
    std::optional<milliseconds> Limit;
  } cases[] = {
      {0, std::nullopt},
      {-1, std::nullopt},
      {1, milliseconds(1)},
      {1'000'000, milliseconds(1)},
      {1'000'001, milliseconds(2)},
      {300'000'000, milliseconds(300)},
      {1'500'000'000, milliseconds(1500)},
      {2'147'483'000'000'000'000, milliseconds(2'147'483'000'000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Ns);
    EXPECT_EQ(db::waitLimit(c.Ns), c.Limit);
  }
}

// The library's own time-out for a TLS handshake never ends a wait before its limit would.
TEST(TlsHandshakeBackstop, IsTheLongerLimitInWholeSecondsRoundedUp) {
  const struct {
    int64_t ReadNs;
    int64_t WriteNs;
    unsigned int Seconds;
  } cases[] = {
      {0, 0, 0},
      {0, 2'000'000'000, 0},  // no read limit: the handshake's reads stay unbounded
      {1'000'000'000, 0, 1},
      {1'000'000'001, 0, 2},
      {300'000'000, 0, 1},
      {1'500'000'000, 300'000'000, 2},
      {1'000'000'000, 2'500'000'000, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ReadNs) + " / " + std::to_string(c.WriteNs));
    dsn::ConnectionSettings settings;
    settings.ReadTimeoutNs = c.ReadNs;
    settings.WriteTimeoutNs = c.WriteNs;
    EXPECT_EQ(db::tlsHandshakeBackstopSeconds(settings), c.Seconds);
  }
}

}  // namespace
}  // namespace testsupport
