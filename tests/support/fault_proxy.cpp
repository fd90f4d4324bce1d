/*
 * Relays bytes between clients and the upstream server in one poll loop, splitting each client's
 * stream into protocol packets so that a rule can act on a chosen command. Client bytes gather in
 * FromClient, are framed there and move on to ToServer; server bytes go to ToClient unparsed.
 * Connections belong to the worker thread alone, while rules, log and fire counters are shared
 * with calling threads under one mutex. Connections end through flags: Closing stops the reading
 * while queued output drains, and Dead has the loop remove the connection.
 */
#include "tests/support/fault_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "tests/support/sockets.h"

namespace testsupport {
namespace {

// A packet of this payload length is continued by the next one (large commands).
constexpr size_t kMaxPayload = 0xffffff;
// Past this much unsent data in one direction, the proxy stops reading the other side.
constexpr size_t kBackpressure = 4 << 20;
constexpr size_t kLoggedTextLimit = 4096;
constexpr size_t kChunk = 64 << 10;

// Capability bits in the client's handshake response. With one of them set, the bytes that follow
// cannot be framed as plain packets, so the connection turns opaque.
constexpr uint32_t kClientCompress = 0x20;
constexpr uint32_t kClientSsl = 0x800;
constexpr uint32_t kClientZstdCompression = 0x04000000;

// Values of the first payload byte of a packet that starts a command.
constexpr uint8_t kComQuit = 0x01;
constexpr uint8_t kComInitDb = 0x02;
constexpr uint8_t kComQuery = 0x03;
constexpr uint8_t kComPing = 0x0e;
constexpr uint8_t kComChangeUser = 0x11;
constexpr uint8_t kComStmtPrepare = 0x16;
constexpr uint8_t kComStmtExecute = 0x17;
constexpr uint8_t kComStmtSendLongData = 0x18;
constexpr uint8_t kComStmtClose = 0x19;
constexpr uint8_t kComStmtReset = 0x1a;
constexpr uint8_t kComSetOption = 0x1b;
constexpr uint8_t kComStmtFetch = 0x1c;
constexpr uint8_t kComResetConnection = 0x1f;
constexpr uint8_t kComStmtBulkExecute = 0xfa;

using Clock = std::chrono::steady_clock;

// Shared by every proxy, so that logs of different proxies can be merged in arrival order.
std::atomic<uint64_t> commandSequence{0};

// Bytes waiting to be parsed or sent; consumed from the front without moving the rest each time.
class Buffer {
 public:
  size_t size() const { return data_.size() - head_; }
  bool empty() const { return size() == 0; }
  // The pointer holds only until the next append, consume or clear, since these can move or drop
  // the storage.
  const char* data() const { return data_.data() + head_; }
  void append(const char* bytes, size_t count) { data_.append(bytes, count); }
  void append(std::string_view bytes) { data_.append(bytes); }
  // count must not exceed size(). Storage is compacted only once more than 1 MiB has been consumed
  // and that is over half of the string, so the cost of moving bytes stays in proportion to the
  // traffic. With 1.5 MiB consumed of 2 MiB, the last 0.5 MiB moves down; with 1.5 MiB of 4 MiB
  // nothing moves yet.
  void consume(size_t count) {
    head_ += count;
    if (head_ == data_.size()) {
      clear();
    } else if (head_ > (1u << 20) && head_ * 2 > data_.size()) {
      data_.erase(0, head_);
      head_ = 0;
    }
  }
  void clear() {
    data_.clear();
    head_ = 0;
  }

 private:
  std::string data_;
  // Bytes before this offset are already consumed; it stays at or below data_.size().
  size_t head_ = 0;
};

// Reads up to four bytes, lowest first: 01 02 00 gives 513. The cast to uint8_t keeps a byte above
// 0x7f from being sign-extended into the higher bits.
uint32_t readLe(const char* bytes, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) value |= uint32_t(uint8_t(bytes[i])) << (8 * i);
  return value;
}

// Builds a complete packet: a 4-byte header, then 0xff, the code in two bytes (low one first),
// '#', the SQLSTATE and the message. The defaults give 1 + 2 + 1 + 5 + 14 = 23 payload bytes, so
// the header is 17 00 00 01 in hex, and code 1105 (0x0451) is sent as 51 04.
std::string errPacket(const FaultRule& rule) {
  std::string payload;
  payload += char(0xff);
  payload += char(rule.Code & 0xff);
  payload += char(rule.Code >> 8);
  payload += '#';
  // The field is exactly five bytes wide, and the message starts right after it. A longer state is
  // cut and a shorter one padded, so "42" becomes "42000".
  std::string state = rule.SqlState.substr(0, 5);
  state.resize(5, '0');
  payload += state;
  payload += rule.Message.substr(0, kMaxPayload - payload.size());
  std::string packet;
  packet += char(payload.size() & 0xff);
  packet += char((payload.size() >> 8) & 0xff);
  packet += char((payload.size() >> 16) & 0xff);
  packet += char(1);  // the answer to a command that had sequence id 0
  return packet + payload;
}

// Gives the text for the log. Only the query, prepare and init-db payloads are kept, being plain
// text; the other commands are logged by name alone.
std::string describe(uint8_t command, std::string_view text) {
  auto withText = [&](const char* name) {
    std::string entry = std::string(name) + " ";
    if (text.size() > kLoggedTextLimit) {
      entry.append(text.substr(0, kLoggedTextLimit)).append("...");
    } else {
      entry.append(text);
    }
    return entry;
  };
  switch (command) {
    case kComQuery:
      return withText("QUERY");
    case kComStmtPrepare:
      return withText("PREPARE");
    case kComInitDb:
      return withText("INIT_DB");
    case kComStmtExecute:
    case kComStmtBulkExecute:
      return "EXECUTE";
    case kComStmtClose:
      return "CLOSE";
    case kComStmtReset:
      return "RESET";
    case kComStmtFetch:
      return "FETCH";
    case kComStmtSendLongData:
      return "SEND_LONG_DATA";
    case kComPing:
      return "PING";
    case kComQuit:
      return "QUIT";
    case kComChangeUser:
      return "CHANGE_USER";
    case kComResetConnection:
      return "RESET_CONNECTION";
    case kComSetOption:
      return "SET_OPTION";
    default: {
      // "COMMAND 0xff" takes 12 characters and a terminator, so 16 bytes are enough for any
      // command byte.
      char name[16];
      std::snprintf(name, sizeof name, "COMMAND 0x%02x", command);
      return name;
    }
  }
}

// Maps a command byte to the kind that rules match on. An empty result means that the command is
// logged but counts towards no rule.
std::optional<FaultRule::Command> ruleCommandOf(uint8_t command) {
  switch (command) {
    case kComQuery:
      return FaultRule::Command::Query;
    case kComStmtPrepare:
      return FaultRule::Command::Prepare;
    case kComStmtExecute:
    case kComStmtBulkExecute:
      return FaultRule::Command::Execute;
    default:
      return std::nullopt;
  }
}

// Turns off Nagle's algorithm, so that a small relayed packet goes out at once instead of waiting
// for earlier data to be acknowledged.
void setNoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

struct FaultProxy::Impl {
  // Seen counts the matching commands up to and including the one that fires the rule; after that
  // Fired retires it.
  struct RuleState {
    FaultRule Rule;
    int Seen = 0;
    bool Fired = false;
  };

  // One client socket with its upstream socket and the bytes under way between them. The framing
  // state is kept here because a packet can arrive spread over several reads.
  struct Connection {
    Fd Client;
    Fd Server;
    bool Connecting = true;
    Buffer FromClient;  // client bytes not yet framed
    Buffer ToServer;
    Buffer ToClient;

    // Framing of the client's packets.
    bool HandshakeSeen = false;
    bool Opaque = false;        // TLS or compression: pass everything through unread
    bool Continuation = false;  // the previous packet had the maximum length
    bool Swallowing = false;    // the current command was answered by the proxy itself
    size_t PacketLeft = 0;      // bytes of the current packet still to pass on or swallow

    // Empty means no limit. A value counts down as server bytes are forwarded, and 0 ends the
    // connection.
    std::optional<size_t> ByteBudget;               // set by DropAfterBytes
    std::optional<Clock::time_point> HeldUntil;     // set by Delay: framing waits until then
    std::optional<Clock::time_point> StalledUntil;  // set by Stall: nothing read until then
    // Set when a read from that side reports end of stream. From then on run() no longer polls the
    // side and flush() no longer sends to it.
    bool ClientGone = false;
    bool ServerGone = false;
    bool Closing = false;  // read no more; close once the pending output is sent
    bool Dead = false;
  };

  SocketAddress Upstream;
  Fd Listener;
  Fd WakeRead;
  Fd WakeWrite;
  // Filled in before the worker starts, so port() can read it without the mutex.
  uint16_t Port = 0;
  std::atomic<bool> Stopping{false};
  std::thread Worker;
  std::list<Connection> Connections;  // touched by the worker thread only

  // Guards the four members below, which the worker and the threads calling the public methods
  // both use.
  mutable std::mutex Mutex;
  std::vector<RuleState> Rules;
  std::vector<LoggedCommand> Log;
  size_t Fired = 0;
  std::optional<Clock::time_point> LastFired;

  void run();
  void accept();
  void readClient(Connection& c);
  void readServer(Connection& c);
  void frameClientBytes(Connection& c);
  void flush(Connection& c);
  std::optional<FaultRule> onCommand(std::string_view payload);
};

// Logs the command, then picks the rule to apply, if one is due. The payload must not be empty,
// since its first byte is the command. The rule is returned as a copy because addRule may
// reallocate Rules once the lock is released.
std::optional<FaultRule> FaultProxy::Impl::onCommand(std::string_view payload) {
  uint8_t command = uint8_t(payload[0]);
  std::string_view text = payload.substr(1);
  std::lock_guard lock(Mutex);
  Log.push_back({++commandSequence, describe(command, text)});
  std::optional<FaultRule::Command> kind = ruleCommandOf(command);
  if (!kind) return std::nullopt;
  std::optional<FaultRule> action;
  // Each unfired rule that matches counts the command, even when another one acts on it. With two
  // rules of Occurrence 1 on the same statement, the first command fires the earlier rule and
  // leaves the other at Seen 1; the second command raises that to 2, and only a comparison with >=
  // still lets it fire.
  for (RuleState& state : Rules) {
    const FaultRule& rule = state.Rule;
    if (state.Fired || rule.Match != *kind) continue;
    if (*kind != FaultRule::Command::Execute &&
        !(rule.Prefix ? text.starts_with(rule.Sql) : text == rule.Sql)) {
      continue;
    }
    ++state.Seen;
    if (!action && state.Seen >= rule.Occurrence) {
      state.Fired = true;
      ++Fired;
      LastFired = Clock::now();
      action = rule;
    }
  }
  return action;
}

// Works through FromClient until it is empty, more bytes are needed, or the connection is held or
// ending. One pass reads a header without consuming it and sets PacketLeft to 4 + length; the next
// passes move header and payload on together. It runs after each client read and again when a hold
// ends.
void FaultProxy::Impl::frameClientBytes(Connection& c) {
  while (!c.Dead && !c.Closing && !c.HeldUntil && !c.FromClient.empty()) {
    if (c.Opaque) {
      // The packet that made the connection opaque has not been consumed yet, so it leaves here as
      // well.
      c.ToServer.append(c.FromClient.data(), c.FromClient.size());
      c.FromClient.clear();
      return;
    }
    if (c.PacketLeft > 0) {
      // A packet need not have arrived in full: with PacketLeft at 100004 and 65536 bytes
      // buffered, those go out now and 34468 are left for later reads.
      size_t count = std::min(c.PacketLeft, c.FromClient.size());
      if (!c.Swallowing) c.ToServer.append(c.FromClient.data(), count);
      c.FromClient.consume(count);
      c.PacketLeft -= count;
      continue;
    }
    // The header is three length bytes and a sequence id; wait until all four are there.
    if (c.FromClient.size() < 4) return;
    const char* header = c.FromClient.data();
    size_t length = readLe(header, 3);
    uint8_t sequence = uint8_t(header[3]);

    if (!c.HandshakeSeen) {
      // The client's first packet is its handshake response (or TLS request); its capability
      // flags say whether the rest of the connection can be read at all.
      if (c.FromClient.size() < 4 + std::min<size_t>(length, 4)) return;
      // A payload under four bytes cannot hold the flags and counts as having none. The check
      // above waits for no more than such a packet has, so it cannot hang on one.
      uint32_t capabilities = length >= 4 ? readLe(header + 4, 4) : 0;
      c.HandshakeSeen = true;
      c.Opaque = (capabilities & (kClientSsl | kClientCompress | kClientZstdCompression)) != 0;
      if (!c.Opaque) c.PacketLeft = 4 + length;
      continue;
    }

    // A command begins again at sequence id 0, while the client's later login packets carry higher
    // ids and pass as plain bytes. The id alone is not enough: it is one byte and wraps, so the
    // 257th packet of a huge command has id 0 too. An empty payload has no command byte to look
    // at.
    bool startsCommand = sequence == 0 && !c.Continuation && length > 0;
    if (!startsCommand) {
      // An answered command stays swallowed through its continuation packets; the first packet
      // that is not one of them ends that.
      if (!c.Continuation) c.Swallowing = false;
      c.Continuation = length == kMaxPayload;
      c.PacketLeft = 4 + length;
      continue;
    }
    // The whole first packet is needed to match its statement text.
    if (c.FromClient.size() < 4 + length) return;
    // The packet's state is settled before a rule acts. After a Delay, framing thus resumes with
    // PacketLeft set and forwards the command without passing it to onCommand, and so logging and
    // counting it, a second time.
    c.Continuation = length == kMaxPayload;
    c.Swallowing = false;
    c.PacketLeft = 4 + length;
    std::optional<FaultRule> rule = onCommand(std::string_view(header + 4, length));
    if (!rule) continue;
    switch (rule->Do) {
      case FaultRule::Action::Drop:
        c.Dead = true;
        return;
      case FaultRule::Action::Error:
        // The following passes discard the command instead of forwarding it, so the server does
        // not see it and sends no second answer.
        c.Swallowing = true;
        c.ToClient.append(errPacket(*rule));
        break;
      case FaultRule::Action::DropAfterBytes:
        c.ByteBudget = rule->Bytes;
        break;
      case FaultRule::Action::Delay:
        // The command's bytes stay in FromClient and go out when the hold ends.
        c.HeldUntil = Clock::now() + rule->Delay;
        return;
      case FaultRule::Action::Stall: {
        // Only reading from the client stops: bytes already received are still framed and
        // forwarded, and the server's answers still reach the client.
        c.StalledUntil = Clock::now() + rule->Delay;
        int small = 4096;
        ::setsockopt(c.Client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        break;
      }
    }
  }
}

// Makes a single read of up to 64 KiB per round, so that one busy client cannot keep the others
// waiting. When a read would block or is interrupted, nothing changes and the next poll tries
// again.
void FaultProxy::Impl::readClient(Connection& c) {
  char chunk[kChunk];
  ssize_t count = ::recv(c.Client.get(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (count > 0) {
    c.FromClient.append(chunk, size_t(count));
    frameClientBytes(c);
  } else if (count == 0) {
    // Nobody is left to take the answers, so they are dropped. Commands already queued in
    // ToServer, such as a last QUIT, are still sent before the connection ends.
    c.ClientGone = true;
    c.ToClient.clear();
    c.Closing = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    // Other errors, such as a reset, end both sides at once, and buffered bytes are lost.
    c.Dead = true;
  }
}

void FaultProxy::Impl::readServer(Connection& c) {
  char chunk[kChunk];
  ssize_t count = ::recv(c.Server.get(), chunk, sizeof chunk, MSG_DONTWAIT);
  if (count > 0) {
    size_t forward = size_t(count);
    // With a budget of 100 and reads of 60 and 70 bytes, the first forwards 60 and leaves 40; the
    // second forwards 40 of its 70 and ends the connection. A budget of 0 forwards nothing and
    // ends it at the server's next bytes.
    if (c.ByteBudget) {
      forward = std::min(forward, *c.ByteBudget);
      *c.ByteBudget -= forward;
    }
    c.ToClient.append(chunk, forward);
    if (c.ByteBudget && *c.ByteBudget == 0) {
      // A closing connection waits for both buffers to empty, so input for the server is dropped
      // here, while the client still gets all that was forwarded.
      c.ToServer.clear();
      c.Closing = true;
    }
  } else if (count == 0) {
    c.ServerGone = true;
    c.ToServer.clear();
    c.Closing = true;
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    c.Dead = true;
  }
}

// Sends as much as each socket takes without blocking; what is left waits for POLLOUT in a later
// round. Nothing goes to the server until its connect has completed.
void FaultProxy::Impl::flush(Connection& c) {
  auto sendSome = [&](int fd, Buffer& buffer) {
    while (!c.Dead && !buffer.empty()) {
      // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
      // default ends the whole test process.
      ssize_t count = ::send(fd, buffer.data(), std::min(buffer.size(), kChunk * 4),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
      if (count > 0) {
        buffer.consume(size_t(count));
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else {
        c.Dead = true;
      }
    }
  };
  if (!c.ClientGone) sendSome(c.Client.get(), c.ToClient);
  if (!c.ServerGone && !c.Connecting) sendSome(c.Server.get(), c.ToServer);
  if (c.Closing && c.ToClient.empty() && c.ToServer.empty()) c.Dead = true;
}

// Takes waiting clients until accept4 fails, which on this non-blocking listener is also how an
// empty queue shows.
void FaultProxy::Impl::accept() {
  for (;;) {
    int fd = ::accept4(Listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    Connection c;
    c.Client = Fd(fd);
    setNoDelay(fd);
    c.Server =
        Fd(::socket(Upstream.Storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!c.Server) continue;
    setNoDelay(c.Server.get());
    // A non-blocking connect normally reports EINPROGRESS, and run() learns the outcome later.
    // After any other error the pair is not added to the list.
    if (::connect(c.Server.get(), Upstream.get(), Upstream.Length) == 0) {
      c.Connecting = false;
    } else if (errno != EINPROGRESS) {
      continue;
    }
    Connections.push_back(std::move(c));
  }
}

// Each round rebuilds the poll set, waits, serves the connections, removes the dead ones and
// accepts new ones. The set holds the wake pipe, the listener, then a client and a server entry
// per connection in list order.
void FaultProxy::Impl::run() {
  std::vector<pollfd> fds;
  while (!Stopping.load()) {
    fds.clear();
    fds.push_back({WakeRead.get(), POLLIN, 0});
    fds.push_back({Listener.get(), POLLIN, 0});
    for (Connection& c : Connections) {
      short clientEvents = 0;
      short serverEvents = 0;
      // Each side is read only while the buffer towards the other side has room, so a slow
      // receiver in the end slows its sender.
      if (!c.Closing && !c.StalledUntil && c.ToServer.size() < kBackpressure) {
        clientEvents |= POLLIN;
      }
      if (!c.ToClient.empty()) clientEvents |= POLLOUT;
      if (c.Connecting) {
        // Writability is how poll reports that a pending connect has finished, well or badly.
        serverEvents = POLLOUT;
      } else {
        if (!c.Closing && c.ToClient.size() < kBackpressure) serverEvents |= POLLIN;
        if (!c.ToServer.empty()) serverEvents |= POLLOUT;
      }
      // A side that has gone away would report POLLHUP forever; leave it out.
      fds.push_back({c.ClientGone ? -1 : c.Client.get(), clientEvents, 0});
      // poll skips a negative descriptor, but the entry keeps its slot, so there are two per
      // connection for the index below.
      fds.push_back({c.ServerGone ? -1 : c.Server.get(), serverEvents, 0});
    }
    // Sleep until the nearest hold or stall ends, or without limit when there is none.
    int timeout = -1;
    for (const Connection& c : Connections) {
      for (const auto& until : {c.HeldUntil, c.StalledUntil}) {
        if (!until) continue;
        // Rounding up turns 0.4 ms into 1 ms; rounding down to 0 would make the loop spin until
        // the deadline. A deadline already past is raised to 0 below, because poll takes a
        // negative timeout as no limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now());
        int ms = int(std::max<int64_t>(left.count(), 0));
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) {
      char drain[64];
      while (::read(WakeRead.get(), drain, sizeof drain) > 0) {
      }
    }
    // The list must not change between building fds and this loop, or events would reach the wrong
    // connection. Removing and accepting therefore wait until after it.
    size_t index = 2;
    for (Connection& c : Connections) {
      short clientEvents = fds[index++].revents;
      short serverEvents = fds[index++].revents;
      if (c.Connecting && serverEvents != 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(c.Server.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
          c.Dead = true;
          continue;
        }
        c.Connecting = false;
        // These events reported the connect, not data; anything to read shows up in the next
        // round.
        serverEvents = 0;
      }
      if (c.StalledUntil && Clock::now() >= *c.StalledUntil) c.StalledUntil.reset();
      if (c.HeldUntil && Clock::now() >= *c.HeldUntil) {
        // Cleared first, because frameClientBytes does nothing while a hold is set.
        c.HeldUntil.reset();
        frameClientBytes(c);
      }
      // Hang-ups and errors go through the read too, since recv tells an end of stream from a
      // failure.
      if (!c.Closing && !c.StalledUntil && (clientEvents & (POLLIN | POLLHUP | POLLERR))) {
        readClient(c);
      }
      if (!c.Dead && !c.Closing && (serverEvents & (POLLIN | POLLHUP | POLLERR))) readServer(c);
      if (!c.Dead) flush(c);
    }
    Connections.remove_if([](const Connection& c) { return c.Dead; });
    if (fds[1].revents & POLLIN) accept();
  }
}

// The worker starts last, once the sockets and the wake pipe it uses are in place. A failure
// before that throws with no thread to join.
FaultProxy::FaultProxy(std::string upstreamHost, uint16_t upstreamPort)
    : impl_(std::make_unique<Impl>()) {
  impl_->Upstream = resolveTcp(upstreamHost, upstreamPort, "fault proxy");
  impl_->Listener = listenOnLoopback(64, SOCK_NONBLOCK, impl_->Port, "fault proxy");

  auto fail = [](const char* what) {
    throw std::runtime_error(std::string("fault proxy: ") + what + ": " + std::strerror(errno));
  };
  int wake[2];
  if (::pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
  impl_->WakeRead = Fd(wake[0]);
  impl_->WakeWrite = Fd(wake[1]);
  impl_->Worker = std::thread([impl = impl_.get()] { impl->run(); });
}

// The order matters: the flag is set before the byte that wakes a poll possibly sleeping without
// limit, and the join comes before impl_ is destroyed, since the worker uses it through a plain
// pointer.
FaultProxy::~FaultProxy() {
  impl_->Stopping.store(true);
  char byte = 0;
  [[maybe_unused]] ssize_t written = ::write(impl_->WakeWrite.get(), &byte, 1);
  impl_->Worker.join();
}

uint16_t FaultProxy::port() const { return impl_->Port; }

// Seen starts at 0, so commands that came before the rule do not count towards its Occurrence.
void FaultProxy::addRule(FaultRule rule) {
  std::lock_guard lock(impl_->Mutex);
  impl_->Rules.push_back({std::move(rule)});
}

size_t FaultProxy::firedCount() const {
  std::lock_guard lock(impl_->Mutex);
  return impl_->Fired;
}

std::optional<Clock::time_point> FaultProxy::lastFiredAt() const {
  std::lock_guard lock(impl_->Mutex);
  return impl_->LastFired;
}

// Returns copies, so the caller can go through them while the worker keeps logging.
std::vector<std::string> FaultProxy::commandLog() const {
  std::lock_guard lock(impl_->Mutex);
  std::vector<std::string> texts;
  texts.reserve(impl_->Log.size());
  for (const LoggedCommand& entry : impl_->Log) texts.push_back(entry.Text);
  return texts;
}

std::vector<LoggedCommand> FaultProxy::sequencedLog() const {
  std::lock_guard lock(impl_->Mutex);
  return impl_->Log;
}

}  // namespace testsupport
