// A termination signal ends the run whatever standard error does: the last line is a courtesy
// that a pipe nobody reads cannot hold the process up for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Interruption : public ServerTest {};

// Starts the tool with its standard error on the write end `stderrFd`; returns its pid.
pid_t spawn(const std::vector<std::string>& args, int stderrFd) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  std::string binary = MIGRATE_BINARY;
  std::vector<std::string> copy = args;
  std::vector<char*> argv{binary.data()};
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::dup2(stderrFd, STDERR_FILENO);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(s, SIG_DFL);
  ::execv(binary.c_str(), argv.data());
  ::_exit(127);
}

// Reads what is in `fd` now, without waiting.
std::string drain(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// Returns the wait status once `pid` has ended, or nothing when it still runs after `limit`.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    if (Clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

TEST_F(Interruption, SignalEndsTheRunWhileStandardErrorIsAFullPipe) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    FaultProxy proxy(server(Side::Target)->Host, server(Side::Target)->Port);
    proxy.addRule({.Match = FaultRule::Command::Query,
                   .Sql = "START TRANSACTION",
                   .Do = FaultRule::Action::Delay,
                   .Delay = 30s});
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0) << std::strerror(errno);
    const int readEnd = fds[0];
    const int writeEnd = fds[1];
    ::fcntl(readEnd, F_SETFL, O_NONBLOCK);
    const pid_t pid = spawn({"-project", "7", "-source", dsn(Side::Source), "-target",
                             dsn(Side::Target, kDefaultParams, proxy.port())},
                            writeEnd);
    ASSERT_GT(pid, 0);
    // Read until the run waits at the target's begin, its interruption line armed.
    std::string log;
    const auto deadline = Clock::now() + 20s;
    auto held = [&] {
      for (const std::string& c : proxy.commandLog()) {
        if (c == "QUERY START TRANSACTION") return true;
      }
      return false;
    };
    while (!held() && Clock::now() < deadline) {
      log += drain(readEnd);
      std::this_thread::sleep_for(10ms);
    }
    log += drain(readEnd);
    ASSERT_TRUE(held()) << log;
    ASSERT_NE(log.find("Starting migration for project_id=7"), std::string::npos) << log;
    // Fill the pipe to capacity through a description of its own, and read no more.
    const int filler =
        ::open(("/proc/self/fd/" + std::to_string(writeEnd)).c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0) << std::strerror(errno);
    const std::string chunk(4096, 'x');
    while (::write(filler, chunk.data(), chunk.size()) > 0) {
    }
    while (::write(filler, chunk.data(), 1) > 0) {
    }
    ::close(filler);

    const auto sent = Clock::now();
    ASSERT_EQ(::kill(pid, signal), 0);
    std::optional<int> status = reap(pid, 1s);
    const auto waited = Clock::now() - sent;
    if (!status) {
      ::kill(pid, SIGKILL);
      reap(pid, 5s);
    }
    ::close(readEnd);
    ::close(writeEnd);
    ASSERT_TRUE(status) << "still running a second after the signal";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exit status " << WEXITSTATUS(*status);
    EXPECT_EQ(WTERMSIG(*status), signal);
    EXPECT_LT(waited, 1s);
  }
}

}  // namespace
}  // namespace testsupport
