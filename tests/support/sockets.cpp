/*
 * Resolves an upstream address and opens loopback listeners for the tests' network helpers. Both
 * functions report failure by throwing, with the caller's name in front of the message.
 */
#include "tests/support/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace testsupport {

SocketAddress resolveTcp(const std::string& host, uint16_t port, std::string_view who) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw std::runtime_error(std::string(who) + ": cannot resolve " + host + ": " +
                             ::gai_strerror(rc));
  }
  SocketAddress address;
  // Only the first result is used, and it is copied before the list is freed. It may be IPv4 or
  // IPv6, so a caller must create its socket with the stored family.
  std::memcpy(&address.Storage, found->ai_addr, found->ai_addrlen);
  address.Length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return address;
}

Fd listenOnLoopback(int backlog, int flags, uint16_t& port, std::string_view who) {
  auto fail = [&](const char* what) {
    throw std::runtime_error(std::string(who) + ": " + what + ": " + std::strerror(errno));
  };
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!listener) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, which makes the kernel pick a free one; getsockname below reads
  // it back. If a step throws, `listener` closes the socket.
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("bind");
  }
  if (::listen(listener.get(), backlog) != 0) fail("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getsockname");
  }
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace testsupport
