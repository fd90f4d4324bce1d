// FaultProxy sits between a client and a MariaDB server and injects real faults at a chosen
// client command: it closes the connection instead of forwarding the command, answers with a
// server error in its place, or cuts the server's answer after some bytes. It reads the client's
// packets just far enough to see where each command starts and what it is, so it serves plain
// connections only: once a client asks for TLS or the compressed protocol, that connection's bytes
// pass through unread (no rule fires on it and nothing of it is logged).
//
// The proxy listens on 127.0.0.1 at an ephemeral port and serves any number of connections from
// one background thread; its destructor closes them all and returns promptly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Which client command to act at, and what to do there.
struct FaultRule {
  enum class Command { Query, Prepare, Execute };
  enum class Action { Drop, Error, DropAfterBytes, Delay, Stall };

  Command Match = Command::Query;
  // For Query and Prepare: the statement text, equal to the command's text or, with Prefix, a
  // prefix of it. Ignored for Execute, where every execution (bulk ones too) matches.
  std::string Sql{};
  bool Prefix = false;
  // The rule fires once, at its Occurrence-th matching command (1-based), counted over all the
  // proxy's connections. When two rules fall on the same command the earlier added one acts and
  // the other fires at its next match.
  int Occurrence = 1;

  // Drop: close both sockets instead of forwarding the command.
  // Error: answer with an ERR packet made of Code, SqlState and Message instead of forwarding;
  //   the connection then carries on normally.
  // DropAfterBytes: forward the command, then close both sockets once Bytes bytes of the server's
  //   traffic to this client have been forwarded after it.
  // Delay: hold the command for Delay, then forward it; the connection's later bytes wait behind
  //   it while other connections carry on.
  // Stall: forward the command, then read nothing more from this client for Delay, its receive
  //   buffer shrunk, so that what the client sends next backs up in its own socket (a wait to
  //   write).
  Action Do = Action::Drop;
  uint16_t Code = 1105;
  std::string SqlState = "HY000";
  std::string Message = "injected fault";
  size_t Bytes = 0;
  std::chrono::milliseconds Delay{0};
};

// One entry of the command log with its place in a counter that every proxy of the process
// shares, so that a test can order commands that reached different proxies.
struct LoggedCommand {
  uint64_t Sequence = 0;
  std::string Text;
};

class FaultProxy {
 public:
  // Starts forwarding connections to upstreamHost:upstreamPort. Throws std::runtime_error when
  // the upstream address does not resolve or the proxy cannot listen.
  FaultProxy(std::string upstreamHost, uint16_t upstreamPort);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Returns the loopback port that clients connect to.
  uint16_t port() const;

  // Adds a rule; it applies to commands that arrive from now on.
  void addRule(FaultRule rule);

  // Returns how many rules have fired so far, so that a test can tell its fault really happened.
  size_t firedCount() const;
  // Returns when the last rule fired (steady clock), or nothing before the first: a time limit
  // is measured from the fault, not from whatever the client did before it.
  std::optional<std::chrono::steady_clock::time_point> lastFiredAt() const;

  // Returns every client command seen so far, in arrival order: "QUERY <sql>", "PREPARE <sql>",
  // "EXECUTE", "CLOSE", "RESET", "FETCH", "SEND_LONG_DATA", "PING", "QUIT", "INIT_DB <name>",
  // "CHANGE_USER", "RESET_CONNECTION", "SET_OPTION" or "COMMAND 0xNN". Statement text beyond
  // 4096 bytes is cut and ends in "...". A command is logged before it is forwarded, so it is in
  // the log by the time its client has an answer (QUIT and CLOSE get none).
  std::vector<std::string> commandLog() const;
  // Returns the same log with each command's sequence number.
  std::vector<LoggedCommand> sequencedLog() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
