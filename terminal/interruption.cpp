#include "terminal/interruption.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "support/write_all.h"
#include "terminal/log.h"
#include "terminal/progress.h"

namespace terminal {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::string_view kSignalNames[] = {"SIGINT", "SIGTERM", "SIGHUP"};
constexpr std::string_view kInterrupted = "Interrupted by ";

std::atomic<const char*> note{nullptr};
std::atomic<bool> armed{false};

// Erases the status line, writes the last log line when one is armed and
// noted, then dies of the signal. Async-signal-safe.
void onSignal(int signal) {
  eraseStatusLineForSignal();
  const char* text = note.load();
  if (armed.load() && text != nullptr) {
    char line[512];
    char* const end = line + sizeof line - 1;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char* p = writeLogPrefix(line, now.tv_sec);
    auto add = [&](std::string_view s) {
      for (char c : s) {
        if (p < end) *p++ = c;
      }
    };
    add(kInterrupted);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      if (kSignals[i] == signal) add(kSignalNames[i]);
    }
    while (*text != '\0' && p < end) *p++ = *text++;
    *p++ = '\n';
    // A courtesy: a reader that stopped reading gets what room its pipe has, and the process
    // still dies of the signal.
    support::writeWithin(STDERR_FILENO, std::string_view(line, static_cast<size_t>(p - line)),
                         std::chrono::milliseconds(250));
  }
  // Dies of the signal itself, so the exit status and any core dump stay the default ones.
  ::signal(signal, SIG_DFL);
  ::raise(signal);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void armInterruptionLine() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  prepareSignalSafeClock(now.tv_sec);
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  // One line, even when another termination signal comes meanwhile; and a reader that has gone
  // fails the line's write instead of ending the process by another signal.
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  sigaddset(&action.sa_mask, SIGPIPE);
  action.sa_handler = &onSignal;
  for (int s : kSignals) {
    struct sigaction previous = {};
    ::sigaction(s, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) ::sigaction(s, &action, nullptr);
  }
  armed.store(true);
}

void setInterruptionNote(const char* text) { note.store(text); }

}  // namespace terminal
