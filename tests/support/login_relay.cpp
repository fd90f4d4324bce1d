#include "tests/support/login_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testsupport {
namespace {

// Capability bits of the MySQL client/server protocol. parseLogin needs them because the packet
// does not mark which optional fields it carries.
constexpr uint32_t kConnectWithDb = 0x8;
constexpr uint32_t kClientSsl = 0x800;
constexpr uint32_t kSecureConnection = 0x8000;
constexpr uint32_t kPluginAuth = 0x80000;
constexpr uint32_t kConnectAttrs = 0x100000;
constexpr uint32_t kPluginAuthLenencData = 0x200000;

// Reads errno, so it has to follow the failed call directly.
[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("login relay: ") + what + ": " + std::strerror(errno));
}

// Waits until `fd` is readable; false when `wake` fired first or the wait failed.
bool waitReadable(int fd, int wake) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake end is looked at before the data, so a relay that is ending stops even while bytes
    // keep arriving. A hang-up on `fd` counts as readable; the recv that follows then reports it.
    if (n < 0 || fds[1].revents != 0) return false;
    return true;
  }
}

// A recv may return less than asked, so this loops, waiting before each read so that the
// destructor can interrupt it. A count of 0 succeeds without touching the socket, as an empty
// payload needs.
bool readExact(int fd, int wake, char* out, size_t count) {
  while (count > 0) {
    if (!waitReadable(fd, wake)) return false;
    ssize_t n = ::recv(fd, out, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    count -= size_t(n);
  }
  return true;
}

bool sendAll(int fd, const char* data, size_t count) {
  while (count > 0) {
    // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE and could end the
    // whole test process.
    ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= size_t(n);
  }
  return true;
}

// One packet, header included.
std::optional<std::string> readPacket(int fd, int wake) {
  std::string packet(4, '\0');
  if (!readExact(fd, wake, packet.data(), 4)) return std::nullopt;
  // The length is three bytes, lowest first, and leaves out the header: 05 01 00 means 5 + 256 =
  // 261, so the packet grows to 265 bytes. The fourth header byte is the sequence number.
  size_t length = uint8_t(packet[0]) | uint8_t(packet[1]) << 8 | uint8_t(packet[2]) << 16;
  packet.resize(4 + length);
  if (!readExact(fd, wake, packet.data() + 4, length)) return std::nullopt;
  return packet;
}

// Reads the login fields of a handshake response payload; stops quietly where it is cut short.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  // Little-endian: fe 01 gives 0x01fe = 510. take() has already moved pos_, hence the index back
  // from it. At most 8 bytes fit the result.
  uint64_t fixed(size_t count) {
    uint64_t value = 0;
    if (!take(count)) return 0;
    for (size_t i = 0; i < count; ++i)
      value |= uint64_t(uint8_t(bytes_[pos_ - count + i])) << 8 * i;
    return value;
  }
  // A length-encoded integer: a small first byte is the value itself, a marker says how many bytes
  // follow. For example fc 2c 01 gives 300.
  uint64_t lenenc() {
    uint64_t first = fixed(1);
    if (first == 0xfc) return fixed(2);
    if (first == 0xfd) return fixed(3);
    if (first == 0xfe) return fixed(8);
    return first;
  }
  std::string bytes(uint64_t count) {
    if (!take(count)) return {};
    return std::string(bytes_.substr(pos_ - count, count));
  }
  std::string nulTerminated() {
    size_t end = bytes_.find('\0', pos_);
    if (end == std::string_view::npos) {
      ok_ = false;
      return {};
    }
    std::string text(bytes_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return text;
  }
  bool atEnd() const { return pos_ >= bytes_.size(); }

 private:
  bool take(uint64_t count) {
    // Compares with what is left instead of adding to pos_, since a huge announced count could
    // wrap around. Once ok_ is false, each later take fails too.
    if (!ok_ || count > bytes_.size() - pos_) {
      ok_ = false;
      return false;
    }
    pos_ += count;
    return true;
  }
  std::string_view bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

LoginPacket parseLogin(std::string_view payload) {
  LoginPacket login;
  Reader in(payload);
  login.Capabilities = uint32_t(in.fixed(4));
  in.fixed(4);  // largest packet
  login.Collation = unsigned(in.fixed(1));
  in.bytes(23);
  // The fixed head is 4 + 4 + 1 + 23 = 32 bytes. A TLS request ends exactly there; the user name
  // comes later, encrypted.
  if (in.ok() && in.atEnd() && (login.Capabilities & kClientSsl) != 0) {
    login.TlsRequest = true;
    return login;
  }
  login.User = in.nulTerminated();
  // The authentication reply is skipped, but its encoding must be chosen correctly or the fields
  // behind it would be read from the wrong place. The length-encoded form wins when both bits are
  // set.
  if ((login.Capabilities & kPluginAuthLenencData) != 0) {
    in.bytes(in.lenenc());
  } else if ((login.Capabilities & kSecureConnection) != 0) {
    in.bytes(in.fixed(1));
  } else {
    in.nulTerminated();
  }
  if ((login.Capabilities & kConnectWithDb) != 0) in.nulTerminated();
  if ((login.Capabilities & kPluginAuth) != 0) in.nulTerminated();
  if ((login.Capabilities & kConnectAttrs) != 0) {
    uint64_t total = in.lenenc();
    // The block gets a reader of its own, so a bad length inside it cannot run past the announced
    // total. `block` must outlive that reader, which only views it.
    std::string block = in.bytes(total);
    Reader attributes(block);
    while (attributes.ok() && !attributes.atEnd()) {
      std::string key = attributes.bytes(attributes.lenenc());
      std::string value = attributes.bytes(attributes.lenenc());
      if (attributes.ok()) login.Attributes.emplace_back(std::move(key), std::move(value));
    }
  }
  return login;
}

}  // namespace

struct LoginRelay::Impl {
  SocketAddress Upstream;
  LoginRelayOptions Options;
  Fd Listener;
  uint16_t Port = 0;
  Fd WakeReadEnd;
  Fd WakeWriteEnd;
  int WakeRead = -1;  // WakeReadEnd's descriptor, for the waits
  std::thread Acceptor;
  std::vector<std::thread> Workers;  // touched by the acceptor thread only
  std::atomic<size_t> Accepted{0};
  mutable std::mutex Mutex;
  std::vector<LoginPacket> Logins;
  std::optional<std::chrono::steady_clock::time_point> FirstAccepted;

  void accept();
  void serve(int client);
  void pump(int client, int server);
};

void LoginRelay::Impl::accept() {
  while (waitReadable(Listener.get(), WakeRead)) {
    int fd = ::accept4(Listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(Mutex);
      if (!FirstAccepted) FirstAccepted = std::chrono::steady_clock::now();
    }
    ++Accepted;
    Workers.emplace_back([this, fd] { serve(fd); });
  }
  for (std::thread& worker : Workers) worker.join();
}

void LoginRelay::Impl::serve(int clientFd) {
  Fd client(clientFd);
  Fd server(::socket(Upstream.Storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!server || ::connect(server.get(), Upstream.get(), Upstream.Length) != 0) {
    return;
  }
  std::optional<std::string> greeting = readPacket(server.get(), WakeRead);
  if (!greeting) return;
  const size_t ahead = std::min(Options.GreetingSentAhead.value_or(0), greeting->size());
  if (!sendAll(client.get(), greeting->data(), ahead)) return;
  if (Options.GreetingDelay.count() > 0) {
    pollfd wake{WakeRead, POLLIN, 0};
    if (::poll(&wake, 1, int(Options.GreetingDelay.count())) != 0) return;
  }
  if (!sendAll(client.get(), greeting->data() + ahead, greeting->size() - ahead)) return;
  std::optional<std::string> login = readPacket(client.get(), WakeRead);
  if (!login) return;
  {
    std::lock_guard lock(Mutex);
    Logins.push_back(parseLogin(std::string_view(*login).substr(4)));
  }
  if (!Options.AnswerLogin) {
    // Hold the connection open, unanswered, until the client gives up or the relay ends.
    char byte;
    while (waitReadable(client.get(), WakeRead) && ::recv(client.get(), &byte, 1, 0) > 0) {
    }
    return;
  }
  if (!sendAll(server.get(), login->data(), login->size())) return;
  pump(client.get(), server.get());
}

void LoginRelay::Impl::pump(int client, int server) {
  char chunk[64 << 10];
  std::optional<size_t> toClient = Options.ServerBytesAfterLogin;
  for (;;) {
    if (toClient && *toClient == 0) {
      // Forward nothing more: read what the client sends until it gives up or the relay ends.
      while (waitReadable(client, WakeRead) && ::recv(client, chunk, sizeof chunk, 0) > 0) {
      }
      return;
    }
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {WakeRead, POLLIN, 0}};
    int n = ::poll(fds, 3, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[2].revents != 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const size_t room = i == 1 && toClient ? std::min(sizeof chunk, *toClient) : sizeof chunk;
      ssize_t got = ::recv(fds[i].fd, chunk, room, 0);
      if (got <= 0 || !sendAll(fds[1 - i].fd, chunk, size_t(got))) return;
      if (i == 1 && toClient) *toClient -= size_t(got);
    }
  }
}

LoginRelay::LoginRelay(std::string upstreamHost, uint16_t upstreamPort, LoginRelayOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->Upstream = resolveTcp(upstreamHost, upstreamPort, "login relay");
  impl_->Options = options;
  impl_->Listener = listenOnLoopback(16, 0, impl_->Port, "login relay");
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) fail("pipe");
  impl_->WakeReadEnd = Fd(wake[0]);
  impl_->WakeWriteEnd = Fd(wake[1]);
  impl_->WakeRead = wake[0];
  // Started last, when all that the thread reads is in place. It holds a plain pointer to the
  // Impl, which stays valid because the destructor joins before freeing it.
  impl_->Acceptor = std::thread([impl = impl_.get()] { impl->accept(); });
}

LoginRelay::~LoginRelay() {
  // The pipe is never drained: once written, every wait of every thread sees it.
  char byte = 0;
  [[maybe_unused]] ssize_t written = ::write(impl_->WakeWriteEnd.get(), &byte, 1);
  // Joining the acceptor is enough, since it joins its workers before it returns.
  impl_->Acceptor.join();
}

uint16_t LoginRelay::port() const { return impl_->Port; }

size_t LoginRelay::connectionCount() const { return impl_->Accepted.load(); }

std::optional<std::chrono::steady_clock::time_point> LoginRelay::firstAcceptedAt() const {
  std::lock_guard lock(impl_->Mutex);
  return impl_->FirstAccepted;
}

std::vector<LoginPacket> LoginRelay::logins() const {
  std::lock_guard lock(impl_->Mutex);
  return impl_->Logins;
}

StalledPort::StalledPort() {
  // On Linux a backlog of 0 still leaves room for one finished connection, which the filler takes
  // below. Nothing ever accepts it, so the place stays taken.
  listener_ = listenOnLoopback(0, 0, port_, "login relay");
  filler_ = Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (!filler_ ||
      ::connect(filler_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    fail("connect");
  }
}

StalledPort::~StalledPort() = default;

}  // namespace testsupport
