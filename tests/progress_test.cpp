// The live status line: drawn on a terminal, never inside a log line, gone
// from what the screen keeps; absent when standard error is not a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

constexpr uint64_t kProject = 31;
// At the fastest loopback round trips seen (about 80 us a row) a step of kParents rows
// still outlasts the first redraw by far.
constexpr int kParents = 5000;
constexpr int kContents = 1000;
constexpr int kTasks = 500;
constexpr unsigned short kColumns = 40;
const std::string kErase = "\r\033[K";
// A time as the lines show it: "4.7s", "1m05s", "1h02m05s".
const std::string kTime = R"((?:\d+\.\ds|\d+m\d\ds|\d+h\d\dm\d\ds))";

// Milliseconds of a time as the lines show it, to a tenth of a second.
int64_t millisOf(const std::string& text) {
  std::smatch m;
  static const std::regex form(R"((?:(\d+)h)?(?:(\d+)m)?(\d+)(?:\.(\d))?s)");
  if (!std::regex_match(text, m, form)) {
    ADD_FAILURE() << "not a time: " << text;
    return -1;
  }
  auto part = [&](int i) { return m[i].matched ? std::stoll(m[i]) : 0; };
  return ((part(1) * 60 + part(2)) * 60 + part(3)) * 1000 + part(4) * 100;
}

// The orphans come last in their table, so their warnings fall late in a long
// step, while its status line is shown.
void seedProject(Db& db) {
  const std::string n = std::to_string(kParents);
  const std::string p = std::to_string(kProject);
  const Fields context = {{"ownership", "'agent'"},
                          {"uid", "7"},
                          {"project_id", p},
                          {"turn_id", "1"},
                          {"content", "'ctx'"}};
  const Fields task = {
      {"uid", "7"}, {"project_id", p}, {"task_status", "'done'"}, {"turn_id", "1"}};
  auto with = [](Fields fields, std::initializer_list<Fields::value_type> more) {
    fields.insert(fields.end(), more);
    return fields;
  };
  db.exec(insertSelect("m_stream_messages",
                       {{"id", "seq"},
                        {"uid", "7"},
                        {"project_id", p},
                        {"sender_id", "'user-1'"},
                        {"message_timestamp", "'2024-05-01 10:00:00.250' + INTERVAL seq SECOND"},
                        {"agent_gen_message_id", "CONCAT('g-', seq)"},
                        {"turn_id", "seq"}},
                       "FROM seq_1_to_" + n));
  db.exec(insertSelect("m_stream_contents",
                       {{"main_message_id", "seq"},
                        {"agent_gen_message_id", "CONCAT('g-', seq)"},
                        {"message_timestamp", "'2024-05-01 10:00:00' + INTERVAL seq SECOND"}},
                       "FROM seq_1_to_" + std::to_string(kContents)));
  db.exec(insertSelect("m_context_messages",
                       with(context, {{"id", "seq"}, {"main_message_id", "seq"}}),
                       "FROM seq_1_to_" + n));
  // Orphans: their parent 999999 does not exist.
  db.exec(insertRows(
      "m_context_messages",
      {with(context, {{"id", std::to_string(kParents + 1)}, {"main_message_id", "999999"}}),
       with(context, {{"id", std::to_string(kParents + 2)}, {"main_message_id", "999999"}})}));
  db.exec(insertSelect("m_task_messages", with(task, {{"id", "seq"}, {"main_message_id", "seq"}}),
                       "FROM seq_1_to_" + std::to_string(kTasks)));
  db.exec(insertRow("m_task_messages", with(task, {{"id", std::to_string(kTasks + 1)},
                                                   {"main_message_id", "999999"}})));
}

// `sides`: the line that names both sides, as the run was pointed at them.
std::string expectedLog(const std::string& sides) {
  const std::string n = std::to_string(kParents);
  return "Starting migration for project_id=" + std::to_string(kProject) + "\n" + sides +
         "\n"
         "Step 0: Cleaning existing data in target database...\n"
         "  No existing data found for this project in target database\n"
         "  Existing data cleaned\n"
         "Step 1: Migrating m_stream_messages...\n"
         "  Migrated " +
         n +
         " stream messages\n"
         "Step 2: Migrating m_stream_contents...\n"
         "  Migrated " +
         std::to_string(kContents) +
         " stream contents\n"
         "Step 3: Migrating m_context_messages...\n"
         "Warning: main_message_id 999999 not found in mapping, skipping context message id " +
         std::to_string(kParents + 1) +
         "\n"
         "Warning: main_message_id 999999 not found in mapping, skipping context message id " +
         std::to_string(kParents + 2) +
         "\n"
         "  Migrated " +
         n +
         " context messages\n"
         "Step 4: Migrating m_task_messages...\n"
         "Warning: main_message_id 999999 not found in mapping, skipping task message id " +
         std::to_string(kTasks + 1) +
         "\n"
         "  Migrated " +
         std::to_string(kTasks) + " task messages\n" +
         summaryLine(kParents, kContents, kParents, kTasks, {0, 2, 1}) +
         "\n"
         "Migration completed successfully!\n";
}

struct PtyRun {
  int ExitCode = -1;
  int Signal = 0;      // the signal the tool died of, 0 when it exited
  std::string Output;  // every byte the tool wrote to the terminal
};

// Called with the tool's pid and its output so far, each time more arrives.
using OnOutput = std::function<void(pid_t, const std::string&)>;

// Runs the tool with standard input, output and error on a fresh pseudo-terminal
// of `columns` columns. Output post-processing is off, so the bytes read are the
// bytes written.
PtyRun runOnTerminal(const std::vector<std::string>& args, unsigned short columns = kColumns,
                     const OnOutput& onOutput = {}) {
  termios mode{};
  cfmakeraw(&mode);
  cfsetspeed(&mode, B38400);
  winsize size{};
  size.ws_col = columns;
  size.ws_row = 24;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, &mode, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) {
    std::string binary = MIGRATE_BINARY;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{binary.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Whatever the test runner ignores, the tool meets these signals with their defaults.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  PtyRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  char buf[4096];
  bool timedOut = false;
  while (true) {
    if (std::chrono::steady_clock::now() > deadline) {
      timedOut = true;
      break;
    }
    pollfd fd{master, POLLIN, 0};
    int ready = poll(&fd, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // Also while the tool is silent, so a test can act on what its servers see.
      if (onOutput) onOutput(pid, run.Output);
      continue;
    }
    ssize_t n = read(master, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO once the tool has closed its side
    run.Output.append(buf, static_cast<size_t>(n));
    if (onOutput) onOutput(pid, run.Output);
  }
  if (timedOut) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << "the tool did not finish within the deadline";
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
  return run;
}

struct Screen {
  std::string Log;                    // the text that stays: everything but status lines
  std::vector<std::string> Statuses;  // each status line as drawn
  std::vector<std::string> Problems;
};

// Splits terminal output at each erase sequence. What follows an erase (or starts
// the output) must be nothing, one status line (no line feed, up to the next
// erase), or whole log lines; anything else means a status line and a log line
// shared a row of the screen.
Screen readScreen(const std::string& raw) {
  Screen screen;
  size_t pos = 0;
  bool afterErase = false;
  while (true) {
    size_t next = raw.find(kErase, pos);
    std::string piece = raw.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    if (!piece.empty()) {
      if (afterErase && piece.find('\n') == std::string::npos) {
        screen.Statuses.push_back(piece);
        if (next == std::string::npos) screen.Problems.push_back("status left on screen: " + piece);
      } else if (piece.back() != '\n') {
        screen.Problems.push_back("text broken off mid-line: " + piece);
      } else {
        screen.Log += piece;
      }
    }
    if (next == std::string::npos) break;
    pos = next + kErase.size();
    afterErase = true;
  }
  return screen;
}

class Progress : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (IsSkipped()) return;
    seedProject(source());
  }

  std::vector<std::string> args(std::optional<uint16_t> targetPort = std::nullopt) const {
    return {"-project", std::to_string(kProject),
            "-source",  dsn(Side::Source),
            "-target",  dsn(Side::Target, kDefaultParams, targetPort)};
  }

  // A target whose first context-message insert is held for a second: step 3 then outlasts
  // several redraws however fast the machine copies, and its line is up when its warnings come.
  std::unique_ptr<FaultProxy> slowTarget() const {
    auto proxy =
        std::make_unique<FaultProxy>(server(Side::Target)->Host, server(Side::Target)->Port);
    proxy->addRule({.Match = FaultRule::Command::Prepare,
                    .Sql = "INSERT INTO m_context_messages",
                    .Prefix = true,
                    .Do = FaultRule::Action::Delay,
                    .Delay = std::chrono::seconds(1)});
    return proxy;
  }

  // Gives the target an old copy of the project and locks its task messages from
  // another session, so the tool's clean-up waits at its first deletion.
  // Kills the target sessions of this test's database other than `holder`'s and this fixture's
  // own that still run a statement: what a run killed in a lock wait leaves on the server.
  void endDeadRunsOnTarget(Db& holder) {
    const std::string own = *holder.value("SELECT CONNECTION_ID()");
    const std::string fixture = *target().value("SELECT CONNECTION_ID()");
    for (const auto& row :
         holder.rows("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = '" + Database +
                     "' AND COMMAND IN ('Query', 'Execute') AND ID NOT IN (" + own + ", " +
                     fixture + ")")) {
      if (row[0]) holder.exec("KILL " + *row[0]);
    }
  }

  std::unique_ptr<Db> lockOldCopy() {
    seedProject(target());
    auto holder = std::make_unique<Db>(Side::Target, Database);
    holder->exec("START TRANSACTION");
    holder->rows("SELECT id FROM m_task_messages WHERE project_id = " + std::to_string(kProject) +
                 " FOR UPDATE");
    return holder;
  }
};

// The clean-up's line while it waits: the table, the statement kind, the wait so far.
const std::regex kWaitingAtTaskDelete(R"(\r\x1b\[K  0/4 m_task_messages: DELETE, (\d+)\.\ds)");

TEST_F(Progress, TerminalShowsStatusOutsideLogLinesAndKeepsOnlyTheLog) {
  auto target = slowTarget();
  PtyRun run = runOnTerminal(args(target->port()));
  ASSERT_EQ(run.ExitCode, 0) << run.Output;

  Screen screen = readScreen(run.Output);
  EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
  ASSERT_FALSE(screen.Statuses.empty()) << "no status line drawn:\n" << run.Output;
  // Narrow: a copy step keeps its number and the run's share; the counts at the start keep
  // their time.
  static const std::regex status(
      R"(  (?:[0-4]/4 )?m_(stream_messages|stream_contents|context_messages|task_messages): )"
      R"((?:\d+ of (\d+) rows[ -~]*|run \d+%|\d+\.\ds|DELETE[ -~]*|SELECT[ -~]*))");
  // The rows are counted before they stream: a step's total is the table's whole share.
  const std::map<std::string, int> totals = {{"stream_messages", kParents},
                                             {"stream_contents", kContents},
                                             {"context_messages", kParents + 2},
                                             {"task_messages", kTasks + 1}};
  for (const std::string& s : screen.Statuses) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(s, m, status)) << "not a status line: " << s;
    if (m[2].matched) {
      EXPECT_EQ(std::stoi(m[2]), totals.at(m[1])) << s;
    }
    // A line as wide as the terminal would wrap, and the erase could not reach its first row.
    EXPECT_LT(s.size(), kColumns) << s;
  }

  // The context step outlasts a redraw, so its status line is up when the warnings come.
  static const std::regex erasedForWarning(
      "\r\033\\[K\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Warning: ");
  EXPECT_TRUE(std::regex_search(run.Output, erasedForWarning)) << run.Output;

  EXPECT_EQ(screen.Log.find_first_of("\r\033"), std::string::npos) << screen.Log;
  std::vector<std::string> lines = logMessages(screen.Log);
  EXPECT_EQ(joinLines(maskSummaryTimes(lines)),
            expectedLog(sidesLine(std::nullopt, target->port())));
}

TEST_F(Progress, CleanUpBehindALockShowsTheWaitingStatementAndItsTime) {
  std::unique_ptr<Db> holder = lockOldCopy();
  bool released = false;
  PtyRun run = runOnTerminal(args(), kColumns, [&](pid_t, const std::string& output) {
    std::smatch m;
    std::string tail = output.substr(output.size() > 64 ? output.size() - 64 : 0);
    if (!released && std::regex_search(tail, m, kWaitingAtTaskDelete) && std::stoi(m[1]) >= 1) {
      holder->exec("ROLLBACK");
      released = true;
    }
  });
  if (!released) holder->exec("ROLLBACK");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(released) << "no status line while the deletion waited:\n" << run.Output;

  Screen screen = readScreen(run.Output);
  EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
  std::vector<std::string> waits;
  for (const std::string& s : screen.Statuses) {
    if (s.starts_with("  0/4 m_task_messages: DELETE, ") && (waits.empty() || waits.back() != s)) {
      waits.push_back(s);
    }
  }
  // Redrawn while the statement is blocked, so the time moves on the screen.
  EXPECT_GE(waits.size(), 3u) << ::testing::PrintToString(screen.Statuses);
  std::vector<std::string> lines = logMessages(screen.Log);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[3], "  Found " + std::to_string(kParents) + " existing stream messages to clean");
  EXPECT_EQ(lines.back(), "Migration completed successfully!");
}

// A second run of the project waits for the first at the project's lock, and says so.
TEST_F(Progress, ARunWaitingForAnotherRunOfTheProjectSaysSo) {
  Db holder(Side::Target, Database);
  const std::string name =
      "LEFT(CONCAT('migrate-messages ', " + std::to_string(kProject) + ", ' ', DATABASE()), 64)";
  ASSERT_EQ(holder.value("SELECT GET_LOCK(" + name + ", 0)"), "1");
  static const std::regex waiting(
      R"(\r\x1b\[K  0/4 m_stream_messages: waiting for another run of the project, (\d+)\.\ds)");
  bool released = false;
  PtyRun run = runOnTerminal(args(), 120, [&](pid_t, const std::string& output) {
    std::smatch m;
    std::string tail = output.substr(output.size() > 120 ? output.size() - 120 : 0);
    if (!released && std::regex_search(tail, m, waiting) && std::stoi(m[1]) >= 1) {
      holder.value("SELECT RELEASE_LOCK(" + name + ")");
      released = true;
    }
  });
  if (!released) holder.value("SELECT RELEASE_LOCK(" + name + ")");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(released) << "no status line while the run waited:\n" << run.Output;
}

// On a wide terminal every line opens with its step, numbered as the log's headings are, and
// ends with the time since the run began, which only grows.
TEST_F(Progress, WideTerminalShowsTheStepAndTheRunTime) {
  constexpr unsigned short kWide = 120;
  std::unique_ptr<Db> holder = lockOldCopy();
  auto target = slowTarget();
  static const std::regex waiting(
      R"(\r\x1b\[K  0/4 m_task_messages: DELETE, (\d+)\.\ds; run \d+\.\ds)");
  bool released = false;
  PtyRun run = runOnTerminal(args(target->port()), kWide, [&](pid_t, const std::string& output) {
    std::smatch m;
    std::string tail = output.substr(output.size() > 120 ? output.size() - 120 : 0);
    if (!released && std::regex_search(tail, m, waiting) && std::stoi(m[1]) >= 1) {
      holder->exec("ROLLBACK");
      released = true;
    }
  });
  if (!released) holder->exec("ROLLBACK");
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(released) << run.Output;
  Screen screen = readScreen(run.Output);
  EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
  // The counts come before the first step, which the line then names none of.
  static const std::regex line(
      "  (?:([0-4])/4 )?(m_[a-z_]+): (SELECT|DELETE|waiting for another run of the "
      "project|counting rows|\\d+ of "
      "\\d+ rows(?:, \\d+%)?(?:, " +
      kTime + " left)?(?:, \\d+ rows/s)?), (" + kTime +
      "); run (?:\\d+ of \\d+ rows(?:, \\d+%)?(?:, " + kTime + " left)?, )?(" + kTime + ")");
  const std::map<std::string, std::string> copyStep = {{"m_stream_messages", "1"},
                                                       {"m_stream_contents", "2"},
                                                       {"m_context_messages", "3"},
                                                       {"m_task_messages", "4"}};
  std::set<std::string> steps;
  int64_t lastRunMillis = 0;
  for (const std::string& s : screen.Statuses) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(s, m, line)) << s;
    const bool cleaning = m[3] == "SELECT" || m[3] == "DELETE";
    const bool counting = m[3] == "counting rows";
    EXPECT_EQ(m[1], counting   ? std::string()
                    : cleaning ? std::string("0")
                               : copyStep.at(m[2]))
        << s;
    const int64_t runMillis = millisOf(m[5]);
    EXPECT_GE(runMillis, lastRunMillis) << s;
    // A step is part of the run: it never shows as the longer.
    EXPECT_GE(runMillis, millisOf(m[4])) << s;
    lastRunMillis = runMillis;
    if (!counting) steps.insert(m[1]);
  }
  // The clean-up waited a second behind the lock and the context step a second more.
  EXPECT_TRUE(steps.contains("0") && steps.contains("3")) << ::testing::PrintToString(steps);
  EXPECT_GE(lastRunMillis, 2000);
  EXPECT_EQ(logMessages(screen.Log).back(), "Migration completed successfully!");
}

TEST_F(Progress, TerminationSignalErasesTheLineAndKeepsItsDefaultOutcome) {
  std::unique_ptr<Db> holder = lockOldCopy();
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    bool sent = false;
    PtyRun run = runOnTerminal(args(), kColumns, [&](pid_t pid, const std::string& output) {
      if (!sent && std::regex_search(output, kWaitingAtTaskDelete)) {
        kill(pid, signal);
        sent = true;
      }
    });
    ASSERT_TRUE(sent) << run.Output;
    EXPECT_EQ(run.Signal, signal) << "exit code " << run.ExitCode << "\n" << run.Output;
    Screen screen = readScreen(run.Output);
    EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
    // The line is erased first, and the last log line takes its row.
    static const std::regex erasedForLastLine(
        "\r\033\\[K\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d Interrupted by [A-Z]+ before "
        "the target commit: [^\r\033]*\n$");
    EXPECT_TRUE(std::regex_search(run.Output, erasedForLastLine)) << run.Output;
    std::vector<std::string> lines = logMessages(screen.Log);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2],
              "  Found " + std::to_string(kParents) + " existing stream messages to clean");
    EXPECT_EQ(lines.back(), std::string("Interrupted by SIG") + sigabbrev_np(signal) +
                                " before the target commit: nothing was committed; both servers "
                                "roll back the open transactions");
    // The server notices the dead run only when its lock wait ends: ended here, so that the next
    // run waits on the holder alone and not on the locks the dead one took.
    endDeadRunsOnTarget(*holder);
  }
  holder->exec("ROLLBACK");
}

// One case per place a run can be stopped at, on a terminal and through a pipe: the last
// log line says what the servers hold, and the process still dies of the signal.
TEST_F(Progress, TerminationSignalWritesALastLineTrueToWhereTheRunWas) {
  enum class Hold { ContextInsert, TargetCommit, SourceCommit };
  struct Case {
    Hold At;
    int Signal;
    std::string Line;
  };
  const std::string p = std::to_string(kProject);
  for (const Case& c : std::vector<Case>{
           {Hold::ContextInsert, SIGINT,
            "Interrupted by SIGINT before the target commit: nothing was committed; both servers "
            "roll back the open transactions"},
           {Hold::TargetCommit, SIGTERM,
            "Interrupted by SIGTERM while the target commit's answer was awaited: the outcome is "
            "unknown; a re-run replaces a copy that did land"},
           {Hold::SourceCommit, SIGHUP,
            "Interrupted by SIGHUP after the target commit: the target holds the new copy; the "
            "source transaction is rolled back"},
       }) {
    for (bool onTerminal : {true, false}) {
      SCOPED_TRACE(c.Line + (onTerminal ? " (terminal)" : " (pipe)"));
      target().resetTables();
      // The held command waits far longer than the test does: the signal always comes first.
      const Side side = c.At == Hold::SourceCommit ? Side::Source : Side::Target;
      FaultProxy proxy(server(side)->Host, server(side)->Port);
      const bool atInsert = c.At == Hold::ContextInsert;
      const std::string held = atInsert ? "PREPARE INSERT INTO m_context_messages" : "QUERY COMMIT";
      proxy.addRule({.Match = atInsert ? FaultRule::Command::Prepare : FaultRule::Command::Query,
                     .Sql = atInsert ? "INSERT INTO m_context_messages" : "COMMIT",
                     .Prefix = atInsert,
                     .Do = FaultRule::Action::Delay,
                     .Delay = std::chrono::seconds(30)});
      auto reached = [&] {
        for (const std::string& command : proxy.commandLog()) {
          if (command.starts_with(held)) return true;
        }
        return false;
      };
      std::vector<std::string> runArgs = {
          "-project",
          p,
          "-source",
          ServerTest::dsn(
              Side::Source, kDefaultParams,
              side == Side::Source ? std::optional<uint16_t>(proxy.port()) : std::nullopt),
          "-target",
          ServerTest::dsn(
              Side::Target, kDefaultParams,
              side == Side::Target ? std::optional<uint16_t>(proxy.port()) : std::nullopt)};
      std::string log;
      int died = 0;
      if (onTerminal) {
        bool sent = false;
        PtyRun run = runOnTerminal(runArgs, kColumns, [&](pid_t pid, const std::string&) {
          if (!sent && reached()) {
            kill(pid, c.Signal);
            sent = true;
          }
        });
        ASSERT_TRUE(sent) << run.Output;
        died = run.Signal;
        Screen screen = readScreen(run.Output);
        EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
        log = screen.Log;
      } else {
        BackgroundRun run(runArgs);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!reached() && run.running() && std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(reached());
        run.kill(c.Signal);
        RunResult r = run.wait();
        died = r.ExitCode > 128 ? r.ExitCode - 128 : 0;
        EXPECT_EQ(r.Stderr.find_first_of("\r\033"), std::string::npos) << r.Stderr;
        log = r.Stderr;
      }
      EXPECT_EQ(died, c.Signal);
      std::vector<std::string> lines = logMessages(log);
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), c.Line) << log;
      EXPECT_EQ(std::count(lines.begin(), lines.end(), c.Line), 1) << log;
      if (c.At == Hold::ContextInsert) {
        EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"), 0u);
      } else if (c.At == Hold::SourceCommit) {
        EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages"),
                  static_cast<uint64_t>(kParents));
      }
    }
  }
}

// After both commits the run's next wait is the write of its summary line: standard error is a
// pipe that the test has filled, so the signal comes while that line waits, and the line the
// signal writes after it says that the target holds the copy.
TEST_F(Progress, TerminationSignalAfterTheCommitsSaysTheTargetHoldsTheCopy) {
  constexpr auto kHold = std::chrono::milliseconds(1500);
  FaultProxy proxy(server(Side::Source)->Host, server(Side::Source)->Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "COMMIT",
                 .Do = FaultRule::Action::Delay,
                 .Delay = kHold});
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  std::string binary = MIGRATE_BINARY;
  std::vector<std::string> runArgs = {"-project", std::to_string(kProject),
                                      "-source",  dsn(Side::Source, kDefaultParams, proxy.port()),
                                      "-target",  dsn(Side::Target)};
  std::vector<char*> argv = {binary.data()};
  for (std::string& a : runArgs) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(err[1], 2);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // A filler of our own with its own file flags: the tool's end must keep blocking.
  const int filler =
      open(("/proc/self/fd/" + std::to_string(err[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  close(err[1]);
  ASSERT_GE(filler, 0);
  ASSERT_EQ(fcntl(err[0], F_SETFL, O_NONBLOCK), 0);
  std::string output;
  auto drain = [&] {
    char chunk[4096];
    for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;) output.append(chunk, size_t(n));
  };
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       proxy.firedCount() == 0 && std::chrono::steady_clock::now() < deadline;) {
    drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(proxy.firedCount(), 1u) << output;
  // The source's commit is held: every line before the final one has been written.
  drain();
  size_t filled = 0;
  const std::string block(4096, 'x');
  for (ssize_t n; (n = write(filler, block.data(), block.size())) > 0;) filled += size_t(n);
  for (ssize_t n; (n = write(filler, "x", 1)) > 0;) filled += size_t(n);
  close(filler);
  // The commit goes on at the hold's end and is answered at once; then only the final line's
  // write is left, and it waits for room. Where the kernel names the wait, the test waits for
  // exactly that; elsewhere for well past the hold.
  const auto waitedFrom = std::chrono::steady_clock::now();
  for (;;) {
    std::string wchan;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/wchan"), wchan);
    if (wchan.ends_with("pipe_write")) break;
    const auto waited = std::chrono::steady_clock::now() - waitedFrom;
    if ((wchan.empty() || wchan == "0") && waited > kHold + std::chrono::milliseconds(700)) break;
    ASSERT_LT(waited, std::chrono::seconds(20)) << "the run never waited to write, in " << wchan;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the run did not wait for its final line";
  ASSERT_EQ(kill(pid, SIGINT), 0);
  ASSERT_EQ(fcntl(err[0], F_SETFL, 0), 0);
  const size_t before = output.size();
  char chunk[4096];
  for (ssize_t n; (n = read(err[0], chunk, sizeof chunk)) > 0;) output.append(chunk, size_t(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  ASSERT_GE(output.size(), before + filled);
  EXPECT_EQ(output.substr(before, filled), std::string(filled, 'x'));
  output.erase(before, filled);
  // The line that waited (the summary, the first after the commits) is whole or absent, never
  // cut: the pipe takes it at once or not at all, and whether the drain or the signal reaches
  // the run first is the scheduler's. Then the signal's line; the completion line never comes.
  std::string expected = expectedLog(sidesLine(proxy.port()));
  const std::string completion = "Migration completed successfully!\n";
  ASSERT_TRUE(expected.ends_with(completion));
  expected.resize(expected.size() - completion.size());
  const std::string summary = summaryLine(kParents, kContents, kParents, kTasks, {0, 2, 1}) + "\n";
  ASSERT_TRUE(expected.ends_with(summary));
  const std::string withoutSummary = expected.substr(0, expected.size() - summary.size());
  const std::string last =
      "Interrupted by SIGINT after the commits: the target holds the new copy\n";
  const std::string got = joinLines(maskSummaryTimes(logMessages(output)));
  EXPECT_TRUE(got == expected + last || got == withoutSummary + last) << got;
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = " +
                           std::to_string(kProject)),
            static_cast<uint64_t>(kParents));
}

TEST_F(Progress, NarrowTerminalDropsWholeFieldsLeastUsefulFirst) {
  // Wide enough for the step, the table and the run's share, too narrow for the rate.
  constexpr unsigned short kNarrow = 46;
  auto target = slowTarget();
  PtyRun run = runOnTerminal(args(target->port()), kNarrow);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  Screen screen = readScreen(run.Output);
  EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
  ASSERT_FALSE(screen.Statuses.empty()) << run.Output;
  static const std::regex wholeFields(
      "  ([0-4]/4 )?m_[a-z_]+(: ((\\d+ of \\d+ rows|SELECT|DELETE|counting rows)(, \\d+%)?(, " +
      kTime + " left)?(, \\d+ rows/s)?(, " + kTime + ")?(; run )?|run )(\\d+%)?(, " + kTime +
      " left)?)?");
  bool runShareShown = false;
  for (const std::string& s : screen.Statuses) {
    EXPECT_TRUE(std::regex_match(s, wholeFields)) << "not whole fields: " << s;
    EXPECT_LT(s.size(), kNarrow) << s;
    EXPECT_EQ(s.find("rows/s"), std::string::npos)
        << "the rate outlived a more useful field: " << s;
    runShareShown =
        runShareShown || std::regex_search(s, std::regex("^  [1-4]/4 m_[a-z_]+: run \\d+%"));
  }
  EXPECT_TRUE(runShareShown) << ::testing::PrintToString(screen.Statuses);
  EXPECT_EQ(joinLines(maskSummaryTimes(logMessages(screen.Log))),
            expectedLog(sidesLine(std::nullopt, target->port())));
}

TEST_F(Progress, PipeGetsThePlainLogOnly) {
  RunResult r = runTool(args());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(r.Stderr.find_first_of("\r\033"), std::string::npos) << r.Stderr;
  // Every line carries the log prefix (a line without one shows up with "!").
  EXPECT_EQ(joinLines(maskSummaryTimes(r.Lines)), expectedLog(sidesLine()));
}

// Target executions before the context step's first insert: the session zone's offsets over the
// project's TIMESTAMP values, the project's lock and the clean-up's id query, then every parent
// and every content row.
constexpr int kExecutesBeforeContexts = 1 + 2 + kParents + kContents;

// A target that holds one execution for `hold`: the 2500th context-message insert, so the step
// stands still halfway with 2499 of its 5002 rows handled.
std::unique_ptr<FaultProxy> holdMidContexts(std::chrono::seconds hold) {
  auto proxy = std::make_unique<FaultProxy>(server(Side::Target)->Host, server(Side::Target)->Port);
  proxy->addRule({.Match = FaultRule::Command::Execute,
                  .Occurrence = kExecutesBeforeContexts + 2500,
                  .Do = FaultRule::Action::Delay,
                  .Delay = hold});
  return proxy;
}

// Halfway through a step held still, the line shows the rows of the counted total, the share
// and the time left at the rate so far, which grows while nothing moves, and the run's: its rows
// of all four tables' counts, its share and its time left. On 80 columns the step number and the
// run's share and time left stay.
TEST_F(Progress, TerminalShowsTheTotalTheShareAndTheTimeLeft) {
  // Of the run's 11503 rows, 8499 are handled while the step stands still.
  const std::string runRows = "8499 of 11503 rows, 73%";
  struct Case {
    unsigned short Columns;
    std::regex Held;  // the step's time left, its elapsed time, the run's time left and time
  };
  const Case cases[] = {
      {120, std::regex("  3/4 m_context_messages: 2499 of 5002 rows, 49%, (" + kTime + ") left, (" +
                       kTime + "); run " + runRows + ", (" + kTime + ") left, (" + kTime + ")")},
      {80, std::regex("  3/4 m_context_messages: 2499 of 5002 rows(?:, 49%)?, (" + kTime +
                      ") left(); run 73%, (" + kTime + ") left()")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    // Each run a first copy.
    target().resetTables();
    auto target = holdMidContexts(std::chrono::seconds(2));
    PtyRun run = runOnTerminal(args(target->port()), c.Columns);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    Screen screen = readScreen(run.Output);
    EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
    std::set<int64_t> lefts;
    for (const std::string& s : screen.Statuses) {
      EXPECT_LT(s.size(), c.Columns) << s;
      std::smatch m;
      if (!std::regex_match(s, m, c.Held)) continue;
      const int64_t left = millisOf(m[1]);
      EXPECT_GT(millisOf(m[3]), 0) << s;
      if (m[2].length() > 0) {
        const int64_t elapsed = millisOf(m[2]);
        // The 2503 rows to go at the pace of the 2499 done, each time cut to a tenth of a second.
        EXPECT_NEAR(static_cast<double>(left), elapsed * 2503.0 / 2499.0, 200.0) << s;
        // The run's 3004 rows to go at the pace of its 8499 done, which streamed for no longer
        // than the run has run.
        EXPECT_LE(static_cast<double>(millisOf(m[3])), millisOf(m[4]) * 3004.0 / 8499.0 + 200.0)
            << s;
        EXPECT_GE(millisOf(m[4]), elapsed) << s;
      }
      lefts.insert(left);
    }
    // Redrawn four times a second over a two-second hold.
    EXPECT_GE(lefts.size(), 4u) << ::testing::PrintToString(screen.Statuses);
    EXPECT_EQ(joinLines(maskSummaryTimes(logMessages(screen.Log))),
              expectedLog(sidesLine(std::nullopt, target->port())));
  }
}

// A source slow to count a table's rows: before the first step the line says the run counts
// them, and for how long.
TEST_F(Progress, TerminalShowsTheRunCountingItsRows) {
  FaultProxy slowSource(server(Side::Source)->Host, server(Side::Source)->Port);
  slowSource.addRule({.Match = FaultRule::Command::Prepare,
                      .Sql = "SELECT COUNT(*)\n\t\tFROM m_stream_contents",
                      .Prefix = true,
                      .Do = FaultRule::Action::Delay,
                      .Delay = std::chrono::seconds(1)});
  PtyRun run = runOnTerminal(
      {"-project", std::to_string(kProject), "-source",
       dsn(Side::Source, kDefaultParams, slowSource.port()), "-target", dsn(Side::Target)},
      120);
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  Screen screen = readScreen(run.Output);
  EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
  static const std::regex counting("  m_stream_contents: counting rows, (" + kTime + "); run (" +
                                   kTime + ")");
  int64_t longest = 0;
  for (const std::string& s : screen.Statuses) {
    std::smatch m;
    if (std::regex_match(s, m, counting)) longest = std::max(longest, millisOf(m[1]));
  }
  EXPECT_GE(longest, 500) << ::testing::PrintToString(screen.Statuses);
  // Counted before the first step's heading.
  const size_t countShown = run.Output.find("  m_stream_contents: counting rows");
  ASSERT_NE(countShown, std::string::npos);
  EXPECT_LT(countShown, run.Output.find("Step 0: ")) << run.Output;
  EXPECT_EQ(joinLines(maskSummaryTimes(logMessages(screen.Log))),
            expectedLog(sidesLine(slowSource.port())));
}

// Off a terminal a step that outlasts a minute writes its line into the log once, at the
// minute; the log is otherwise the plain one. (The hold is a little over the minute, so this
// test takes that long.)
TEST_F(Progress, PipeGetsOneProgressLineAMinuteInALongStep) {
  auto target = holdMidContexts(std::chrono::seconds(62));
  RunResult r = runTool(args(target->port()));
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr.find_first_of("\r\033"), std::string::npos) << r.Stderr;
  // The same fields as on the widest terminal, the run's share among them.
  static const std::regex progress(
      "  3/4 m_context_messages: 2499 of 5002 rows, 49%, (" + kTime + ") left, \\d+ rows/s, (" +
      kTime + "); run 8499 of 11503 rows, 73%, " + kTime + " left, (" + kTime + ")");
  std::vector<std::string> lines = r.Lines;
  auto heading = std::find(lines.begin(), lines.end(), "Step 3: Migrating m_context_messages...");
  ASSERT_NE(heading, lines.end()) << r.Stderr;
  ASSERT_NE(heading + 1, lines.end());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*(heading + 1), m, progress)) << r.Stderr;
  EXPECT_EQ(millisOf(m[2]) / 1000, 60) << *(heading + 1);
  EXPECT_GE(millisOf(m[3]), millisOf(m[2]));
  lines.erase(heading + 1);
  EXPECT_EQ(joinLines(maskSummaryTimes(lines)),
            expectedLog(sidesLine(std::nullopt, target->port())));
}

// The summary a successful run ends with: each table's rows, all rows, the time and, for a run
// of a second or more, the rate, the rate being the rows over that time.
TEST_F(Progress, SuccessfulRunEndsWithTheSummaryBeforeTheCompletionLine) {
  RunResult r = runTool(args());
  ASSERT_EQ(r.ExitCode, 0) << r.Stderr;
  ASSERT_GE(r.Lines.size(), 2u);
  static const std::regex summary(
      "Copied 5000 stream messages, 1000 stream contents, 5000 context messages \\(2 skipped\\) "
      "and 500 task messages \\(1 skipped\\): 11500 rows in ((\\d+)ms|(" +
      kTime + "), (\\d+) rows/s)");
  std::smatch m;
  const std::string& line = r.Lines[r.Lines.size() - 2];
  ASSERT_TRUE(std::regex_match(line, m, summary)) << r.Stderr;
  if (m[2].matched) {
    EXPECT_LT(std::stoll(m[2]), 1000) << line;
  } else {
    const int64_t millis = millisOf(m[3]);
    ASSERT_GE(millis, 1000) << line;
    // The time shows tenths: the rate lies between the rows over the time shown and a tenth
    // more.
    EXPECT_LE(std::stoll(m[4]), int64_t{11500} * 1000 / millis) << line;
    EXPECT_GE(std::stoll(m[4]), int64_t{11500} * 1000 / (millis + 100)) << line;
  }
  EXPECT_EQ(r.Lines.back(), "Migration completed successfully!");
}

// An encrypted target whose reads are bounded, each parent insert held by a trigger for longer
// than a redraw period: the redraws come between the waits and never break a TLS read.
class TlsProgress : public ServerTest {};

TEST_F(TlsProgress, RedrawsNeverBreakABoundedTlsRead) {
  REQUIRE_SERVERS_FOR(server(Side::Tls), "TLS test server");
  constexpr int kHeldParents = 4;
  source().exec(insertSelect("m_stream_messages",
                             {{"id", "seq"},
                              {"uid", "7"},
                              {"project_id", std::to_string(kProject)},
                              {"sender_id", "'user-1'"},
                              {"message_timestamp", "'2024-05-01 10:00:00'"},
                              {"agent_gen_message_id", "CONCAT('g-', seq)"},
                              {"turn_id", "seq"}},
                             "FROM seq_1_to_" + std::to_string(kHeldParents)));
  auto tls = freshDatabase(Side::Tls, Database);
  tls->exec(
      "CREATE TRIGGER held BEFORE INSERT ON m_stream_messages FOR EACH ROW SET @held = "
      "SLEEP(0.8)");
  PtyRun run = runOnTerminal(
      {"-project", std::to_string(kProject), "-source", dsn(Side::Source), "-target",
       testsupport::dsn(Side::Tls, kDefaultParams + "&tls=skip-verify&readTimeout=30s",
                        std::nullopt, Database)});
  ASSERT_EQ(run.ExitCode, 0) << run.Output;
  Screen screen = readScreen(run.Output);
  EXPECT_TRUE(screen.Problems.empty()) << ::testing::PrintToString(screen.Problems);
  std::vector<std::string> held;
  for (const std::string& s : screen.Statuses) {
    if (s.starts_with("  1/4 m_stream_messages: ")) held.push_back(s);
  }
  // Some 3.2 s of held inserts: a dozen redraws.
  EXPECT_GE(held.size(), 6u) << ::testing::PrintToString(screen.Statuses);
  std::vector<std::string> lines = logMessages(screen.Log);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Migration completed successfully!");
  EXPECT_EQ(tls->count("SELECT COUNT(*) FROM m_stream_messages"), uint64_t{kHeldParents});
}

}  // namespace
}  // namespace testsupport
