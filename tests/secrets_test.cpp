// A password given in -source or -target never shows: not in any output of the tool, whatever
// goes wrong, and not in the process list while a run is under way.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Runs the migration tool with a known password in its connection strings, then searches what it
// prints, its entry in the process list and a scratch directory for core files. SecretTest sets up
// the account on both servers and builds the strings from the same kPassword that the checks look
// for, so the three must stay in step. The output tests let the tool finish and pass its result to
// expectNoSecret. The process list and core tests need a live process, so they hold the run at its
// first transaction with a FaultProxy delay and look at it meanwhile.
constexpr const char* kUser = "secret_u";
// Colon and at sign on purpose: the password runs from the account's first ":" to the last "@".
const std::string kPassword = "Zq9:Xy@Sekr3t-PW";
// The password whole and the pieces of it that no message of the tool could contain by chance.
const std::vector<std::string> kSecretParts = {kPassword, "Sekr3t", "Zq9:Xy"};

// The pieces catch a password cut in the wrong place: split at the first "@", the address would
// begin "Sekr3t-PW@tcp(", which a search for the whole password misses. EXPECT lets one failure
// leave the other searches running.
void expectNoSecret(const RunResult& r) {
  for (const std::string& part : kSecretParts) {
    EXPECT_EQ(r.Stdout.find(part), std::string::npos) << "stdout shows " << part << ":\n"
                                                      << r.Stdout;
    EXPECT_EQ(r.Stderr.find(part), std::string::npos) << "stderr shows " << part << ":\n"
                                                      << r.Stderr;
  }
}

// One row per table, joined into a single exec call by ";". They hang together by message id 5,
// and the contents row has no uid or project_id here, so only that id ties it to project 42.
const std::string kProjectRows =
    insertRow("m_stream_messages", {{"id", "5"}, {"uid", "11"}, {"project_id", "42"}}) + ";" +
    insertRow("m_stream_contents", {{"main_message_id", "5"}}) + ";" +
    insertRow("m_context_messages",
              {{"main_message_id", "5"}, {"uid", "11"}, {"project_id", "42"}}) +
    ";" +
    insertRow("m_task_messages", {{"main_message_id", "5"}, {"uid", "11"}, {"project_id", "42"}});

// An account of its own with the distinctive password, allowed into this test's databases.
class SecretTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the code
    // below would go on to connect.
    if (IsSkipped()) return;
    for (Side side : {Side::Source, Side::Target}) {
      Db admin(side);
      // Both host forms, as the server may name a loopback client either way.
      for (const char* host : {"127.0.0.1", "localhost"}) {
        const std::string account = std::string("'") + kUser + "'@'" + host + "'";
        // IF NOT EXISTS leaves an account from an earlier test as it is, old password included, so
        // after changing kPassword the old account must be dropped. The password stands inside
        // single quotes in the SQL and must contain none itself.
        admin.exec("CREATE USER IF NOT EXISTS " + account + " IDENTIFIED BY '" + kPassword + "'");
        admin.exec("GRANT ALL ON `" + Database + "`.* TO " + account);
      }
    }
    source().exec(kProjectRows);
  }

  // A connection string for this test's database on `side` as the secret account.
  std::string secretDsn(Side side, const std::string& params = kDefaultParams,
                        std::optional<uint16_t> port = std::nullopt,
                        const std::string& password = kPassword) const {
    ServerInfo s = *server(side);
    // The password goes in unescaped, giving for example
    // secret_u:Zq9:Xy@Sekr3t-PW@tcp(host:port)/db?params. A given port replaces only the server's
    // port, which is how a test leads the tool through a proxy on the server's host.
    return std::string(kUser) + ":" + password + "@tcp(" + s.Host + ":" +
           std::to_string(port.value_or(s.Port)) + ")/" + Database + "?" + params;
  }
};

struct OutputCase {
  const char* Name;
  std::vector<std::string> Args;
  int ExitCode;
  std::string Expected;  // a piece of the output that shows the case took the intended path
};

using SecretOutput = SecretTest;

TEST_F(SecretOutput, NoMessageShowsThePassword) {
  const std::string source = secretDsn(Side::Source);
  const std::string target = secretDsn(Side::Target);
  // Stops inside the address, before the closing parenthesis, so that each case finishes it in its
  // own way: adding "/db" leaves the address open, adding ")" closes it but gives no database.
  const std::string head = std::string(kUser) + ":" + kPassword + "@tcp(127.0.0.1:1";
  // Exit code 2 marks errors in the options themselves, 1 those found after parsing, 0 a request
  // for help. The uid 18446744073709551616 is 2^64, one more than 64 bits hold. In the case with a
  // slash in the password, that slash is the only one, so the rest of the password is taken for a
  // database name, and the message must show it masked.
  const std::vector<OutputCase> cases = {
      {"help", {"-source", source, "-target=" + target, "-h"}, 0, "Usage of "},
      {"help, two dashes", {"--target", target, "--help"}, 0, "Usage of "},
      {"unknown option", {"-source", source, "-bogus"}, 2, "flag provided but not defined: -bogus"},
      {"missing value", {"-source=" + source, "-target"}, 2, "flag needs an argument: -target"},
      {"bad number",
       {"-target", target, "-project", "12x"},
       2,
       "invalid value \"12x\" for flag -project: parse error"},
      {"number out of range",
       {"-source", source, "-uid", "18446744073709551616"},
       2,
       "value out of range"},
      {"bad option syntax", {"-source", source, "---x"}, 2, "bad flag syntax: ---x"},
      {"no project", {"-source", source, "-target", target}, 1, "Usage: "},
      {"unknown zone",
       {"-project", "42", "-source", secretDsn(Side::Source, "loc=Mars%2FBase"), "-target", target},
       1,
       "Failed to connect to source database: unknown time zone Mars/Base"},
      {"bad boolean",
       {"-project", "42", "-source", source, "-target", secretDsn(Side::Target, "parseTime=maybe")},
       1,
       "Failed to connect to target database: invalid bool value: maybe"},
      {"unterminated address",
       {"-project", "42", "-source", head + "/db"},
       1,
       "invalid DSN: network address not terminated (missing closing brace)"},
      {"unescaped parameter",
       {"-project", "42", "-source", head + ")/db?loc=Europe/Berlin"},
       1,
       "invalid DSN: did you forget to escape a param value?"},
      {"bad database escape",
       {"-project", "42", "-target", head + ")/my%zzdb"},
       1,
       "invalid dbname \"my%zzdb\""},
      {"a slash in the password, the database forgotten",
       {"-project", "42", "-source", std::string(kUser) + ":Zq9:Xy/Sekr3t%zz-PW@tcp(127.0.0.1:1)"},
       1,
       "Failed to connect to source database: invalid dbname \"****@tcp(127.0.0.1:1)\": invalid "
       "URL escape \"****\""},
      {"no slash",
       {"-project", "42", "-source", head + ")"},
       1,
       "invalid DSN: missing the slash separating the database name"},
      {"wrong password",
       {"-project", "42", "-source",
        secretDsn(Side::Source, kDefaultParams, std::nullopt, "Zq9:Xy@Sekr3t-WRONG"), "-target",
        target},
       1,
       "Failed to ping source database: Error 1045 (28000): Access denied for user 'secret_u'"},
      {"unreachable server",
       {"-project", "42", "-source", source, "-target",
        secretDsn(Side::Target, kDefaultParams, uint16_t{1})},
       1,
       "Failed to ping target database: "},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.Name);
    RunResult r = runTool(c.Args);
    EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Stderr;
    EXPECT_NE((r.Stdout + r.Stderr).find(c.Expected), std::string::npos) << r.Stdout << r.Stderr;
    expectNoSecret(r);
  }
}

TEST_F(SecretOutput, NeitherAFailedNorASuccessfulRunShowsThePassword) {
  const std::vector<std::string> args = {
      "-project", "42", "-source", secretDsn(Side::Source), "-target", secretDsn(Side::Target)};
  RunResult ok = runTool(args);
  EXPECT_EQ(ok.ExitCode, 0) << ok.Stderr;
  EXPECT_EQ(ok.Lines.back(), "Migration completed successfully!");
  expectNoSecret(ok);

  source().exec("DROP TABLE m_task_messages");
  RunResult failed = runTool(args);
  EXPECT_EQ(failed.ExitCode, 1) << failed.Stderr;
  ASSERT_FALSE(failed.Lines.empty());
  EXPECT_TRUE(failed.Lines.back().starts_with(
      "Migration failed: failed to count the rows of m_task_messages: Error 1146 (42S02): "))
      << failed.Stderr;
  expectNoSecret(failed);
}

// Linux ends each argument in this file with a zero byte. A process that is already gone gives an
// empty list, so callers must read while it lives.
std::vector<std::string> commandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  // For "a\0bc\0" the first zero at 1 gives "a", the next at 4 gives "bc", and the search from 5
  // finds nothing and ends the loop. Empty arguments are kept as empty strings.
  for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(raw.substr(start, end - start));
  }
  return args;
}

// Builds the expected argument: the 16 password characters become 16 "x", so the length and the
// text around them stay the same. Only the first occurrence is replaced, which is enough as no
// argument here holds two.
std::string wiped(std::string arg) {
  size_t at = arg.find(kPassword);
  if (at != std::string::npos) arg.replace(at, kPassword.size(), kPassword.size(), 'x');
  return arg;
}

using SecretArgv = SecretTest;

// The source's START TRANSACTION is held by the proxy, so the run is surely under way (its
// options long parsed) while the process list is read.
TEST_F(SecretArgv, PasswordsAreOverwrittenInTheProcessListForBothOptionFormsAndEveryOccurrence) {
  enum class Form { Joined, Separate, Twice };
  for (Form form : {Form::Joined, Form::Separate, Form::Twice}) {
    SCOPED_TRACE(form == Form::Joined     ? "-source=<dsn> -target <dsn>"
                 : form == Form::Separate ? "--source <dsn> --target=<dsn>"
                                          : "each option twice, in both forms");
    target().resetTables();
    FaultProxy proxy(server(Side::Source)->Host, server(Side::Source)->Port);
    proxy.addRule({.Match = FaultRule::Command::Query,
                   .Sql = "START TRANSACTION",
                   .Do = FaultRule::Action::Delay,
                   .Delay = 800ms});
    const std::string sourceDsn = secretDsn(Side::Source, kDefaultParams, proxy.port());
    const std::string targetDsn = secretDsn(Side::Target);
    std::vector<std::string> args;
    switch (form) {
      case Form::Joined:
        args = {"-project", "42", "-source=" + sourceDsn, "-target", targetDsn};
        break;
      case Form::Separate:
        args = {"-project", "42", "--source", sourceDsn, "--target=" + targetDsn};
        break;
      case Form::Twice:
        // The first of each pair is overridden, yet its password is as real as the last's.
        args = {"-project",
                "42",
                "-source",
                sourceDsn,
                "--target=" + targetDsn,
                "--source=" + sourceDsn,
                "-target",
                targetDsn};
        break;
    }

    BackgroundRun run(args);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         proxy.firedCount() == 0 && run.running() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(proxy.firedCount(), 1u) << "the run never reached its transactions";
    std::vector<std::string> shown = commandLine(run.pid());

    std::vector<std::string> expected = {MIGRATE_BINARY};
    for (const std::string& arg : args) expected.push_back(wiped(arg));
    EXPECT_EQ(shown, expected);

    RunResult r = run.wait();
    EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
    expectNoSecret(r);
    EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_task_messages WHERE project_id = 42"), 1u);
  }
}

// Options behind a stray word or "--" refuse the run (their passwords are wiped all the same,
// which the option tests check): the refusal shows none of them.
TEST_F(SecretArgv, OptionsBehindTheEndOfTheOptionsAreRefusedWithoutShowingAPassword) {
  const std::string sourceDsn = secretDsn(Side::Source);
  const std::string targetDsn = secretDsn(Side::Target);
  for (const char* stop : {"--", "extra"}) {
    SCOPED_TRACE(stop);
    RunResult r = runTool({"-project", "42", "-source", sourceDsn, "-target", targetDsn, stop,
                           "-target", targetDsn, "--source", sourceDsn, "-source=" + sourceDsn,
                           "--target=" + targetDsn, "-target"});
    EXPECT_EQ(r.ExitCode, 2) << r.Stderr;
    EXPECT_TRUE(r.Stderr.starts_with("-target, --source would be ignored: ")) << r.Stderr;
    expectNoSecret(r);
  }
}

// In a forked child: becomes user `uid` (group the same number), unless it already is that user.
bool becomeUser(uid_t uid) {
  return uid == geteuid() || (setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0);
}

// Runs `command` through sh in `dir` as user `uid` (unchanged when it is already ours) with core
// files unlimited, and returns its wait status.
int runShellAs(uid_t uid, const std::string& dir, const char* command) {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &unlimited) != 0 || chdir(dir.c_str()) != 0) _exit(126);
    if (!becomeUser(uid)) _exit(126);
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// Whether a process of user `uid` can read the environment of process `pid`.
bool environReadableAs(uid_t uid, pid_t pid) {
  pid_t reader = fork();
  if (reader == 0) {
    if (!becomeUser(uid)) _exit(2);
    std::ifstream environ("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    char byte = 0;
    _exit(environ && environ.get(byte) ? 0 : 1);
  }
  int status = 0;
  waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the reader could not start";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both passwords sit in the process's memory for the whole run: no core file may hold them, and
// no other process of the same user may read them. Run by root, the run and its readers are
// another user's, since root reads every process.
TEST_F(SecretArgv, ACoreDumpIsNeverWrittenAndOtherProcessesCannotReadTheRun) {
  const uid_t user = geteuid() == 0 ? uid_t{65534} : geteuid();
  char dirTemplate[] = "/tmp/migrate-core-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      names.push_back(entry.path().filename());
    }
    return names;
  };
  std::string corePattern;
  std::getline(std::ifstream("/proc/sys/kernel/core_pattern"), corePattern);

  // A shell of the same user killed the same way, with core files allowed: only a core file it
  // left shows that this machine writes them where this test looks.
  const int control = runShellAs(user, dir, "kill -QUIT $$");
  EXPECT_TRUE(WIFSIGNALED(control) && WTERMSIG(control) == SIGQUIT) << control;
  const bool machineDumps = !entries().empty();
  for (const std::string& name : entries()) std::filesystem::remove(dir + "/" + name);

  FaultProxy proxy(server(Side::Source)->Host, server(Side::Source)->Port);
  proxy.addRule({.Match = FaultRule::Command::Query,
                 .Sql = "START TRANSACTION",
                 .Do = FaultRule::Action::Delay,
                 .Delay = 5000ms});
  rlimit savedLimit{};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &savedLimit), 0);
  rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &unlimited), 0);
  const std::filesystem::path savedDir = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  BackgroundRun run(
      {"-project", "42", "-source", secretDsn(Side::Source, kDefaultParams, proxy.port()),
       "-target", secretDsn(Side::Target)},
      {}, user == geteuid() ? std::nullopt : std::optional<uid_t>(user));
  std::filesystem::current_path(savedDir);
  setrlimit(RLIMIT_CORE, &savedLimit);

  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       proxy.firedCount() == 0 && run.running() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(proxy.firedCount(), 1u) << "the run never reached its transactions";
  EXPECT_FALSE(environReadableAs(user, run.pid()));
  pid_t sleeper = fork();
  if (sleeper == 0) {
    if (!becomeUser(user)) _exit(126);
    execl("/bin/sleep", "sleep", "5", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The control: the same reader sees a plain process of that user once it runs sleep. Before
  // the exec the change of user leaves it unreadable too, and while the exec lays out the new
  // program its environment is still empty, so the control asks until the deadline.
  bool controlRead = false;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       !controlRead && std::chrono::steady_clock::now() < deadline;) {
    std::string comm;
    std::getline(std::ifstream("/proc/" + std::to_string(sleeper) + "/comm"), comm);
    controlRead = comm == "sleep" && environReadableAs(user, sleeper);
    if (!controlRead) std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(controlRead) << "the reader cannot read any process";
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);

  run.kill(SIGQUIT);
  RunResult r = run.wait();
  EXPECT_EQ(r.ExitCode, 128 + SIGQUIT) << r.Stderr;
  std::vector<std::string> left = entries();
  EXPECT_EQ(left, std::vector<std::string>{});
  std::filesystem::remove_all(dir);
  if (!machineDumps) {
    GTEST_SKIP() << "this machine writes no core file into the working directory (core pattern \""
                 << corePattern << "\")";
  }
}

}  // namespace
}  // namespace testsupport
