/*
 * Connects tests to database servers described by environment variables and runs the tool under
 * test as a child process. The settings read from the environment feed both the MariaDB client
 * connections and the connection strings given to the tool. The server test fixture builds a
 * database per test on the source and the target, and its migrate call passes those databases to a
 * run and waits for the result. A run's output is gathered by a reader thread that shares the text
 * buffers and a closed flag with the waiting calls under one mutex. The remaining helpers turn
 * table contents and log text into forms that tests can compare.
 */
#include "tests/support/fixtures.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace testsupport {

// An empty variable counts as unset, so callers need no second check for blank settings.
std::optional<std::string> env(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

namespace {

std::string sideName(Side side) {
  switch (side) {
    case Side::Source:
      return "SOURCE";
    case Side::Target:
      return "TARGET";
    case Side::Tls:
      return "TLS";
    case Side::Sjis:
      return "SJIS";
    case Side::Shifted:
      return "SHIFTED";
    case Side::Summer:
      return "SUMMER";
  }
  return "";
}

}  // namespace

// Reads the login and host from names shared by the sides, and the port and database from names
// carrying the side, such as MIGRATE_TEST_SOURCE_PORT. One missing value among these makes the
// whole result empty; only the socket may be absent, and it then becomes an empty string.
std::optional<ServerInfo> server(Side side) {
  std::string prefix = "MIGRATE_TEST_" + sideName(side) + "_";
  auto port = env(prefix + "PORT");
  auto host = env("MIGRATE_TEST_HOST");
  auto user = env("MIGRATE_TEST_USER");
  auto password = env("MIGRATE_TEST_PASSWORD");
  auto database = env(prefix + "DB");
  if (!port || !host || !user || !password || !database) return std::nullopt;
  ServerInfo info;
  info.Host = *host;
  info.Port = static_cast<uint16_t>(std::stoi(*port));
  info.User = *user;
  info.Password = *password;
  info.Database = *database;
  info.Socket = env(prefix + "SOCKET").value_or("");
  return info;
}

// The side must be configured, because the result of server() is dereferenced unchecked. With user
// u, password p, host h, port 3307, database d and params "a=1" the result is
// "u:p@tcp(h:3307)/d?a=1". The port argument replaces the configured one, which lets a test route
// the client through a proxy.
std::string dsn(Side side, const std::string& params, std::optional<uint16_t> port,
                const std::string& database) {
  ServerInfo s = *server(side);
  std::string out = s.User + ":" + s.Password + "@tcp(" + s.Host + ":" +
                    std::to_string(port.value_or(s.Port)) + ")/" +
                    (database.empty() ? s.Database : database);
  if (!params.empty()) out += "?" + params;
  return out;
}

Db::Db(Side side, const std::string& database) {
  auto s = server(side);
  if (!s) {
    ADD_FAILURE() << "test servers not running";
    return;
  }
  connect(*s, database, side == Side::Tls);
}

Db::Db(const ServerInfo& server, const std::string& database) { connect(server, database, false); }

void Db::connect(const ServerInfo& s, const std::string& database, bool tls) {
  mysql_ = mysql_init(nullptr);
  // Without this the client library would use the Unix socket for the host name "localhost" and
  // ignore the port.
  unsigned int protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(mysql_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (tls) {
    my_bool yes = 1;
    mysql_optionsv(mysql_, MYSQL_OPT_SSL_ENFORCE, &yes);
  }
  // Multi-statement mode is what lets resetTables send the whole schema file in one exec call.
  if (mysql_real_connect(mysql_, s.Host.c_str(), s.User.c_str(), s.Password.c_str(),
                         (database.empty() ? s.Database : database).c_str(), s.Port, nullptr,
                         CLIENT_MULTI_STATEMENTS) == nullptr) {
    ADD_FAILURE() << "cannot connect to test server: " << mysql_error(mysql_);
  }
  // A fixed session zone keeps TIMESTAMP values independent of the server's own zone setting.
  exec("SET time_zone = '+00:00'");
}

Db::~Db() {
  if (mysql_ != nullptr) mysql_close(mysql_);
}

void Db::exec(const std::string& sql) {
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "statement failed: " << mysql_error(mysql_) << "\n" << sql.substr(0, 500);
    return;
  }
  // Each result must be consumed before the connection accepts another command. mysql_next_result
  // gives 0 while results remain, -1 at the end and a positive value when a later statement fails,
  // so the loop stops in both of the last cases and the error number below tells them apart.
  do {
    if (MYSQL_RES* res = mysql_store_result(mysql_)) mysql_free_result(res);
  } while (mysql_next_result(mysql_) == 0);
  if (mysql_errno(mysql_) != 0) ADD_FAILURE() << "statement failed: " << mysql_error(mysql_);
}

// Buffers the complete result and frees it before returning, so callers may run further statements
// on this connection while looping over the rows. Takes a single statement: later results are not
// drained here. A statement without a result set gives an empty vector.
std::vector<Row> Db::rows(const std::string& sql) {
  std::vector<Row> out;
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) {
    ADD_FAILURE() << "query failed: " << mysql_error(mysql_) << "\n" << sql;
    return out;
  }
  MYSQL_RES* res = mysql_store_result(mysql_);
  if (res == nullptr) return out;
  unsigned int n = mysql_num_fields(res);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    Row r;
    for (unsigned int i = 0; i < n; ++i) {
      if (row[i] == nullptr) {
        r.push_back(std::nullopt);
      } else {
        // The explicit length keeps binary values whole when they contain zero bytes.
        r.push_back(std::string(row[i], lengths[i]));
      }
    }
    out.push_back(std::move(r));
  }
  mysql_free_result(res);
  return out;
}

// No row and a NULL in the first column both come back as nullopt.
std::optional<std::string> Db::value(const std::string& sql) {
  auto r = rows(sql);
  if (r.empty() || r[0].empty()) return std::nullopt;
  return r[0][0];
}

// Gives 0 when the query yields no row or NULL; otherwise the first column must be numeric text,
// or std::stoull throws.
uint64_t Db::count(const std::string& sql) {
  auto v = value(sql);
  return v ? std::stoull(*v) : 0;
}

std::string schemaPath() { return std::string(MIGRATE_SOURCE_DIR) + "/schema/message_tables.sql"; }

void Db::resetTables() {
  exec(
      "DROP TABLE IF EXISTS m_stream_messages, m_stream_contents, m_context_messages, "
      "m_task_messages");
  std::ifstream in(schemaPath());
  std::stringstream ss;
  ss << in.rdbuf();
  exec(ss.str());
}

// MODIFY replaces the column definition, so the type read from information_schema has to be
// repeated. The id column is left out, and the escaped underscore in the LIKE pattern matches only
// a literal one, so a table called "max" would not qualify.
void Db::allowNulls() {
  for (const Row& c :
       rows("SELECT table_name, column_name, column_type FROM "
            "information_schema.columns WHERE table_schema = DATABASE() AND "
            "table_name LIKE 'm\\_%' AND column_name <> 'id' AND is_nullable = 'NO'")) {
    exec("ALTER TABLE " + *c[0] + " MODIFY `" + *c[1] + "` " + *c[2] + " NULL DEFAULT NULL");
  }
}

// Sorting tables by the bytes of their names and rows by id makes dumps of equal data equal as
// text, whichever server they come from. Non-NULL short values are quoted, so the text 'NULL'
// differs from a real NULL. A value of 200 bytes is printed whole, one of 201 bytes as length and
// hash.
std::string Db::dumpTables() {
  std::string out;
  for (const Row& t : rows("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                           "DATABASE() AND table_name LIKE 'm\\_%' ORDER BY BINARY table_name")) {
    const std::string table = t[0].value_or("");
    out += "# " + table + "\n";
    for (const Row& r : rows(std::string("SELECT * FROM ") + table + " ORDER BY id")) {
      for (const auto& v : r) {
        // Long values by length and hash, so a failed comparison stays readable.
        if (v && v->size() > 200) {
          out += "<" + std::to_string(v->size()) + " bytes #" +
                 std::to_string(std::hash<std::string>{}(*v)) + ">\t";
        } else {
          out += (v ? "'" + *v + "'" : std::string("NULL")) + "\t";
        }
      }
      out += "\n";
    }
  }
  return out;
}

// Strips the 20-character time prefix, so "2024/01/02 03:04:05 done" becomes "done". A line
// without that prefix is kept behind a "!", which makes output that bypassed the logger stand out
// in a comparison.
std::vector<std::string> logMessages(const std::string& stderrText) {
  static const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> out;
  std::istringstream in(stderrText);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_search(line, m, prefix)) {
      out.push_back(line.substr(m.length(0)));
    } else {
      out.push_back("!" + line);
    }
  }
  return out;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Builds the summary expected after maskSummaryTimes has replaced the timing with T. Skipped
// counts are indexed contents, context, task and do not enter the total: (1, 0, 0, 0, {0, 2, 0})
// gives "Copied 1 stream messages, 0 stream contents, 0 context messages (2 skipped) and 0 task
// messages: 1 row in T".
std::string summaryLine(uint64_t streamMessages, uint64_t streamContents, uint64_t contextMessages,
                        uint64_t taskMessages, const std::array<uint64_t, 3>& skipped) {
  const uint64_t rows = streamMessages + streamContents + contextMessages + taskMessages;
  auto child = [&](uint64_t count, size_t table, const char* words) {
    std::string text = std::to_string(count) + words;
    if (skipped[table] > 0) text += " (" + std::to_string(skipped[table]) + " skipped)";
    return text;
  };
  return "Copied " + std::to_string(streamMessages) + " stream messages, " +
         child(streamContents, 0, " stream contents") + ", " +
         child(contextMessages, 1, " context messages") + " and " +
         child(taskMessages, 2, " task messages") + ": " + std::to_string(rows) +
         (rows == 1 ? " row" : " rows") + " in T";
}

// Accepts a bare time in milliseconds, or a longer time followed by a rate: "5 rows in 12ms" and
// "5 rows in 1.2s, 4 rows/s" both end as "5 rows in T". A line in another shape, such as seconds
// without a rate, stays unchanged and so fails the comparison.
std::vector<std::string> maskSummaryTimes(std::vector<std::string> lines) {
  static const std::regex times(
      R"(^(Copied \d+ stream messages, .* task messages( \(\d+ skipped\))?: \d+ rows? in ))"
      R"((\d+ms|(\d+\.\ds|\d+m\d\ds|\d+h\d\dm\d\ds), \d+ rows/s)$)");
  for (std::string& line : lines) line = std::regex_replace(line, times, "$1T");
  return lines;
}

RunResult runTool(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extraEnv) {
  BackgroundRun run(args, extraEnv);
  return run.wait(std::chrono::minutes(20));
}

// Unlike env(), this counts a variable that is set but empty.
bool serversRequired() { return std::getenv("MIGRATE_TEST_REQUIRE_SERVERS") != nullptr; }

std::unique_ptr<Db> freshDatabase(Side side, const std::string& name) {
  {
    // The admin connection uses the side's configured database, since the named one may not exist
    // yet.
    Db admin(side);
    admin.exec("DROP DATABASE IF EXISTS `" + name + "`");
    admin.exec("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  }
  auto db = std::make_unique<Db>(side, name);
  db->resetTables();
  return db;
}

void ServerTest::SetUp() {
  REQUIRE_SERVERS();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterised tests have slashes in their names, which are replaced here.
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  size_t hash = std::hash<std::string>{}(name);
  // The hash covers the full name, so tests sharing their first 40 characters still get different
  // databases barring a collision. The length is at most 2 + 40 + 1 + 6 = 49, below the server's
  // limit of 64.
  Database = "t_" + name.substr(0, 40) + "_" + std::to_string(hash % 1000000);
  for (Side side : {Side::Source, Side::Target}) {
    Db admin(side);
    admin.exec("DROP DATABASE IF EXISTS `" + Database + "`");
    admin.exec("CREATE DATABASE `" + Database + "` CHARACTER SET utf8mb4");
  }
  source_ = std::make_unique<Db>(Side::Source, Database);
  target_ = std::make_unique<Db>(Side::Target, Database);
  source_->resetTables();
  target_->resetTables();
}

std::string ServerTest::dsn(Side side, const std::string& params,
                            std::optional<uint16_t> port) const {
  return testsupport::dsn(side, params, port, Database);
}

std::string ServerTest::sidesLine(std::optional<uint16_t> sourcePort,
                                  std::optional<uint16_t> targetPort) const {
  auto side = [this](Side which, std::optional<uint16_t> port) {
    ServerInfo s = *server(which);
    return s.User + "@" + s.Host + ":" + std::to_string(port.value_or(s.Port)) + "/" + Database;
  };
  return "Copying from source " + side(Side::Source, sourcePort) + " to target " +
         side(Side::Target, targetPort);
}

RunResult ServerTest::migrate(uint64_t project, const std::vector<std::string>& extraArgs,
                              const std::string& sourceParams,
                              const std::string& targetParams) const {
  std::vector<std::string> args = {"-project", std::to_string(project),
                                   "-source",  dsn(Side::Source, sourceParams),
                                   "-target",  dsn(Side::Target, targetParams)};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  return runTool(args);
}

BackgroundRun::BackgroundRun(const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& extraEnv,
                             std::optional<uid_t> runAs) {
  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps these descriptors out of other child processes, where a stray write end
  // would hold back end of file. The dup2 copies made in the child do not inherit the flag, so its
  // stdout and stderr survive execve.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  std::string binary = MIGRATE_BINARY;
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  argv.push_back(binary.data());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    // Overridden names are left out here so that the child sees one entry for each of them.
    if (!extraEnv.contains(name)) environment.emplace_back(entry);
  }
  for (const auto& [k, v] : extraEnv) environment.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Everything the child needs is built before the fork: it only redirects and execs.
  pid_ = fork();
  // Another thread may have held the allocator's lock at the fork, so the child must not allocate
  // memory.
  if (pid_ == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    // Groups go first and the user last, because giving up root also gives up the right to change
    // groups.
    if (runAs && (setgroups(0, nullptr) != 0 || setgid(*runAs) != 0 || setuid(*runAs) != 0)) {
      _exit(126);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    // _exit avoids flushing stdio buffers copied from the test process. A failed execve shows up
    // as exit code 127.
    _exit(127);
  }
  // The parent must drop its write ends, or the reader would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    close(outPipe[0]);
    close(errPipe[0]);
    // Lets waitForStderr return at once instead of sitting out its timeout.
    closed_ = true;
    return;
  }
  reader_ = std::thread([this, out = outPipe[0], err = errPipe[0]] { readOutput(out, err); });
}

// Polls both pipes together, so the child cannot block on a full stderr pipe while only stdout is
// being read. The lock is taken just to append, never while waiting for data.
void BackgroundRun::readOutput(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open;
        continue;
      }
      std::lock_guard lock(mutex_);
      (i == 0 ? stdout_ : stderr_).append(buf, static_cast<size_t>(n));
      changed_.notify_all();
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  std::lock_guard lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// Searches everything collected since the start, so text that arrived before the call counts. The
// wait also ends when output closes, hence the second search to tell a match from an ended
// process.
bool BackgroundRun::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return closed_ || stderr_.find(text) != std::string::npos;
  }) && stderr_.find(text) != std::string::npos;
}

void BackgroundRun::kill(int signal) {
  // Once reaped, the process id may belong to an unrelated process, so no signal is sent.
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

// Also reaps the child: the first call after it ends stores its status and resource usage, and
// later calls return false without waiting again.
bool BackgroundRun::running() {
  if (pid_ <= 0 || reaped_) return false;
  if (wait4(pid_, &status_, WNOHANG, &usage_) == 0) return true;
  reaped_ = true;
  return false;
}

RunResult BackgroundRun::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (running()) {
    ADD_FAILURE() << "the tool did not end within " << timeout.count() << " ms; killed";
    ::kill(pid_, SIGKILL);
    wait4(pid_, &status_, 0, &usage_);
    reaped_ = true;
  }
  RunResult r;
  if (reaped_) {
    // Death by signal is reported the way shells do it: SIGKILL, signal 9, gives 137.
    r.ExitCode = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    r.PeakRssKb = usage_.ru_maxrss;
  }
  // Joining first ensures the output is complete. It must happen before the lock is taken, because
  // the reader needs the same mutex to finish.
  if (reader_.joinable()) reader_.join();
  std::lock_guard lock(mutex_);
  r.Stdout = stdout_;
  r.Stderr = stderr_;
  r.Lines = logMessages(r.Stderr);
  return r;
}

// The child is killed before the join, since the reader ends only when the pipes close, and
// destroying a thread that is still joinable would terminate the test program.
BackgroundRun::~BackgroundRun() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }
  if (reader_.joinable()) reader_.join();
}

}  // namespace testsupport
