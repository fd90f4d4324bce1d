// Socket pieces that the tests' network helpers (the fault proxy, the login
// relay) share: an owned descriptor, an upstream address, a loopback listener.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/owners.h"

namespace testsupport {

// The product's descriptor owner: one that closes what it holds.
using db::Fd;

struct SocketAddress {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&Storage); }
};

// Resolves host and port for a TCP connection. Throws std::runtime_error, its
// text beginning with `who`, when the host does not resolve.
SocketAddress resolveTcp(const std::string& host, uint16_t port, std::string_view who);

// Listens on 127.0.0.1 at an ephemeral port (socket flags such as SOCK_NONBLOCK
// in `flags`) and stores the port. Throws std::runtime_error naming `who`.
Fd listenOnLoopback(int backlog, int flags, uint16_t& port, std::string_view who);

}  // namespace testsupport
