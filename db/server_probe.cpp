/*
 * Connects to a MySQL server, over a unix socket when a path is given and over TCP otherwise, and
 * reads its first packet to see whether the TLS capability bit is set. connectTo tries the
 * addresses in turn and hands over the first descriptor that connects. probeServerTls gathers the
 * packet from it, then turns an error packet into an error or steps through the greeting to the
 * flags.
 */
#include "db/server_probe.h"

#include <fmt/format.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "db/owners.h"
#include "db/wait.h"

namespace db {
namespace {

// Bit 11 of the capability flags, so it lies in the low two bytes, which the greeting sends first.
constexpr uint32_t kClientSsl = 0x0800;

support::Result<Fd> connectTo(const std::string& host, unsigned int port,
                              const std::string& socketPath, int64_t timeoutNs) {
  auto failed = [&](int err) {
    std::string where = socketPath.empty() ? fmt::format("{}:{}", host, port) : socketPath;
    return support::Error(
        fmt::format("Can't connect to server on '{}': {}", where, std::strerror(err)));
  };
  if (!socketPath.empty()) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs a terminating zero, which the zeroed addr supplies, so a path that fills the
    // whole array is refused.
    if (socketPath.size() >= sizeof addr.sun_path) return failed(ENAMETOOLONG);
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return failed(errno);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return failed(errno);
    }
    return fd;
  }
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) {
    return support::Error(fmt::format("Unknown server host '{}' ({})", host, ::gai_strerror(rc)));
  }
  AddressList list(found);
  int lastErr = ECONNREFUSED;
  for (addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
      lastErr = errno;
      continue;
    }
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      lastErr = errno;
      continue;
    }
    pollfd p{fd.get(), POLLOUT, 0};
    // The deadline is made anew for each address, so a host with three addresses can take three
    // times the limit.
    int n = pollUntil(p, deadlineAfter(waitLimit(timeoutNs)));
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // Being writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    if (n == 1) ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (n != 1 || soErr != 0) {
      lastErr = n == 0 ? ETIMEDOUT : (soErr != 0 ? soErr : errno);
      continue;
    }
    return fd;
  }
  return failed(lastErr);
}

}  // namespace

support::Result<bool> probeServerTls(const std::string& host, unsigned int port,
                                     const std::string& socket, int64_t connectTimeoutNs,
                                     int64_t readTimeoutNs) {
  auto connected = connectTo(host, port, socket, connectTimeoutNs);
  if (!connected) return connected.error();
  const Fd conn = std::move(*connected);
  // The greeting's capability bytes sit well within its first 128 bytes.
  unsigned char buf[512];
  size_t have = 0;
  size_t need = 4;
  while (have < need) {
    pollfd p{conn.get(), POLLIN, 0};
    int n = pollUntil(p, deadlineAfter(waitLimit(readTimeoutNs)));
    if (n == 0)
      return support::Error("Lost connection to server at 'reading initial communication packet'");
    ssize_t r = ::recv(conn.get(), buf + have, sizeof buf - have, 0);
    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (r <= 0) {
      return support::Error("Lost connection to server at 'reading initial communication packet'");
    }
    have += static_cast<size_t>(r);
    if (have >= 4) {
      // The length is three little-endian bytes: 4a 00 00 gives 74, so need becomes 78. The cap
      // keeps the room left for recv above zero.
      size_t len = buf[0] | (buf[1] << 8) | (buf[2] << 16);
      need = std::min(sizeof buf, 4 + len);
    }
  }
  const unsigned char* payload = buf + 4;
  size_t len = have - 4;
  if (len >= 3 && payload[0] == 0xff) {
    // Bytes 10 04 give code 1040. A '#' starts a five-character SQL state, which moves the message
    // from 3 to 9; min stops a short packet being read past its end.
    unsigned code = payload[1] | (payload[2] << 8);
    size_t msg = 3;
    if (len > 3 && payload[3] == '#') msg = 9;
    std::string text(reinterpret_cast<const char*>(payload) + std::min(msg, len),
                     len - std::min(msg, len));
    return support::Error(fmt::format("Error {}: {}", code, text));
  }
  if (len < 1 || payload[0] != 10) return support::Error("unsupported server protocol");
  const unsigned char* end =
      static_cast<const unsigned char*>(std::memchr(payload + 1, 0, len - 1));
  if (end == nullptr) return support::Error("malformed server greeting");
  // After the version's zero come a 4-byte connection id, 8 challenge bytes and a filler. A
  // 6-character version ends at index 7, so the flags start at 21.
  size_t pos = static_cast<size_t>(end - payload) + 1 + 4 + 8 + 1;
  if (pos + 2 > len) return support::Error("malformed server greeting");
  uint32_t caps = payload[pos] | (payload[pos + 1] << 8);
  return (caps & kClientSsl) != 0;
}

}  // namespace db
