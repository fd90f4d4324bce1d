// What the integration tests share: the test servers' coordinates, an admin
// connection per server to set up and inspect data, and a way to run the
// built tool as a user would.
#pragma once

#include <gtest/gtest.h>
#include <mysql.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Sjis: a server that ignores the character set a client announces; every session starts in
// sjis. Shifted: a server started with TZ=UTC-5, whose system zone is called UTC and runs at
// +05:00. Summer: a server started with TZ=UTC0BST,M3.5.0/1,M10.5.0, whose system zone is called
// UTC in winter and is an hour ahead from March to October.
enum class Side { Source, Target, Tls, Sjis, Shifted, Summer };

struct ServerInfo {
  std::string Host;
  uint16_t Port = 0;
  std::string User;
  std::string Password;
  std::string Database;
  std::string Socket;
};

// The value of the environment variable `name`, or nothing when it is unset or empty.
std::optional<std::string> env(const std::string& name);

// Returns the coordinates of a test server, or nothing when the test servers'
// environment is not set (tests then skip).
std::optional<ServerInfo> server(Side side);

// True under the test script, which starts every server first: there a database test must
// fail, not skip, when it finds none, or a fault would pass unseen.
bool serversRequired();

// Ends the current test when `available` is false: a failure under the test script, a skip
// when run by hand without the servers. The one way for a test to ask for servers.
#define REQUIRE_SERVERS_FOR(available, what)                                           \
  do {                                                                                 \
    if (!(available)) {                                                                \
      if (::testsupport::serversRequired()) FAIL() << (what) << " not running";        \
      GTEST_SKIP() << (what) << " not running (eval \"$(scripts/test-servers env)\")"; \
    }                                                                                  \
  } while (0)

// The source and the target test servers.
#define REQUIRE_SERVERS()                                                     \
  REQUIRE_SERVERS_FOR(::testsupport::server(::testsupport::Side::Source) &&   \
                          ::testsupport::server(::testsupport::Side::Target), \
                      "test servers")

// A connection-string for `side`: user, password, tcp address, database, then `params`.
// `database` replaces the server's default test database when not empty.
std::string dsn(Side side, const std::string& params = "charset=utf8mb4&parseTime=True&loc=UTC",
                std::optional<uint16_t> port = std::nullopt, const std::string& database = "");

inline const std::string kDefaultParams = "charset=utf8mb4&parseTime=True&loc=UTC";

using Row = std::vector<std::optional<std::string>>;

// A plain client connection of the tests' own, with utf8mb4.
class Db {
 public:
  // Connects to `database` on the server of `side` (its default test database when empty).
  explicit Db(Side side, const std::string& database = "");
  // Connects to `database` (the server's default when empty) on any server, over TCP.
  explicit Db(const ServerInfo& server, const std::string& database = "");
  ~Db();
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs statements (several, separated by ";"); fails the test on error.
  void exec(const std::string& sql);
  // Runs a query; rows as text, NULL as nullopt.
  std::vector<Row> rows(const std::string& sql);
  // Returns the single value of a query.
  std::optional<std::string> value(const std::string& sql);
  uint64_t count(const std::string& sql);
  // Drops and re-creates the four message tables (empty).
  void resetTables();
  // Lets every column of the four tables but id hold NULL, as tables made elsewhere may,
  // for tests of what a run does with a NULL the shipped schema refuses.
  void allowNulls();
  // Returns every row of the four tables, ordered by id, for before/after comparison.
  std::string dumpTables();
  MYSQL* raw() { return mysql_; }

 private:
  void connect(const ServerInfo& server, const std::string& database, bool tls);

  MYSQL* mysql_ = nullptr;
};

struct RunResult {
  int ExitCode = -1;
  long PeakRssKb = 0;  // the tool's peak resident memory, from runTool
  std::string Stdout;
  std::string Stderr;
  // Stderr's log lines without their date and time; a line that lacks the
  // "YYYY/MM/DD HH:MM:SS " prefix is kept whole behind "!" so tests notice.
  std::vector<std::string> Lines;
};

// Runs the built tool with `args` (argv[0] is the binary's path) and waits for it.
RunResult runTool(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extraEnv = {});

// Makes database `name` afresh on the server of `side`, with the four empty message tables, and
// returns a connection to it.
std::unique_ptr<Db> freshDatabase(Side side, const std::string& name);

// A test with databases of its own on the source and the target server, made
// afresh with the four empty message tables, so tests can run in parallel.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A connection string for this test's database on `side`.
  std::string dsn(Side side, const std::string& params = kDefaultParams,
                  std::optional<uint16_t> port = std::nullopt) const;
  // Runs the tool for `project` from this test's source database to its target database.
  RunResult migrate(uint64_t project, const std::vector<std::string>& extraArgs = {},
                    const std::string& sourceParams = kDefaultParams,
                    const std::string& targetParams = kDefaultParams) const;
  // The log line that names both sides of a run of this test's databases, with the ports the
  // tool was pointed at (a proxy's, for instance).
  std::string sidesLine(std::optional<uint16_t> sourcePort = std::nullopt,
                        std::optional<uint16_t> targetPort = std::nullopt) const;
  Db& source() { return *source_; }
  Db& target() { return *target_; }

  std::string Database;  // the same name on both servers

 private:
  std::unique_ptr<Db> source_;
  std::unique_ptr<Db> target_;
};

// Strips the log prefix from each line of `stderrText`.
std::vector<std::string> logMessages(const std::string& stderrText);

std::string joinLines(const std::vector<std::string>& lines);

// The summary line of a successful run with these counts and the rows skipped of each child
// table, its time (and rate) written "T".
std::string summaryLine(uint64_t streamMessages, uint64_t streamContents, uint64_t contextMessages,
                        uint64_t taskMessages, const std::array<uint64_t, 3>& skipped = {});
// `lines` with the time (and rate) of each summary line written "T": they vary by run.
std::vector<std::string> maskSummaryTimes(std::vector<std::string> lines);

// The path of the SQL file that creates the four tables.
std::string schemaPath();

// The built tool started in the background, for tests that act while it runs (read its
// /proc entry, kill it). Its output is collected as it arrives. The destructor kills a
// process that is still running and reaps it, so no test leaves one behind.
class BackgroundRun {
 public:
  // With `runAs`, the process runs under that user and group id (the caller must be root).
  explicit BackgroundRun(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& extraEnv = {},
                         std::optional<uid_t> runAs = std::nullopt);
  ~BackgroundRun();
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }
  // Returns whether the process is still running (reaping it once it has ended).
  bool running();
  // Waits until standard error contains `text` or the process has closed it; returns
  // whether the text arrived within `timeout`.
  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout);
  // Sends `signal` to the process if it has not been reaped yet.
  void kill(int signal);
  // Waits for the process to end, killing it once `timeout` has passed, and returns its result.
  RunResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  void readOutput(int outFd, int errFd);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  rusage usage_{};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  bool closed_ = false;
};

}  // namespace testsupport
