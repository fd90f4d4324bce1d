// LoginRelay sits between a client and a MariaDB server for tests of the login itself: it can
// hold the server's greeting (or the rest of it) back for a while, never answer the client's
// login, or stop the server's answer to it after some bytes, and it keeps what each connection's
// login packet announced. After the login it passes bytes through unread.
//
// StalledPort is a loopback port whose connections never complete, for tests of the connect
// limit.
//
// Both listen on 127.0.0.1 at an ephemeral port; their destructors end every connection and
// thread they started and return promptly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/sockets.h"

namespace testsupport {

struct LoginRelayOptions {
  // How long the server's greeting is held before the client gets it.
  std::chrono::milliseconds GreetingDelay{0};
  // Off: the client's login packet is recorded but never forwarded nor answered.
  bool AnswerLogin = true;
  // Set: of what the server sends after the client's login packet (a TLS server's handshake, once
  // the packet asked for TLS), only this many bytes reach the client; after them the relay
  // forwards nothing more either way.
  std::optional<size_t> ServerBytesAfterLogin{};
  // Set: this many of the greeting's bytes reach the client at once, and only the rest is held
  // for GreetingDelay.
  std::optional<size_t> GreetingSentAhead{};
};

// The client's first packet as the relay read it.
struct LoginPacket {
  uint32_t Capabilities = 0;
  unsigned Collation = 0;   // the collation number announced
  bool TlsRequest = false;  // a request to switch to TLS: nothing after the collation was sent
  std::string User;
  std::vector<std::pair<std::string, std::string>> Attributes;
};

class LoginRelay {
 public:
  // Throws std::runtime_error when it cannot listen.
  LoginRelay(std::string upstreamHost, uint16_t upstreamPort, LoginRelayOptions options = {});
  ~LoginRelay();
  LoginRelay(const LoginRelay&) = delete;
  LoginRelay& operator=(const LoginRelay&) = delete;

  uint16_t port() const;
  // Returns how many connections the relay has accepted so far.
  size_t connectionCount() const;
  // Returns when the relay accepted its first connection (steady clock), or nothing before: a
  // login's time limit is measured from there, not from the start of the process.
  std::optional<std::chrono::steady_clock::time_point> firstAcceptedAt() const;
  // Returns the login packets read so far, in arrival order.
  std::vector<LoginPacket> logins() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class StalledPort {
 public:
  // Listens with no room for a waiting connection and takes that room itself, so that the
  // handshake of any further connection is never answered. Throws std::runtime_error on failure.
  StalledPort();
  ~StalledPort();
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  Fd listener_;
  Fd filler_;
  uint16_t port_ = 0;
};

}  // namespace testsupport
