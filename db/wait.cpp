#include "internal/wait.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include "internal/greeting.h"

namespace db {
namespace {

// The caller's work between polls, installed once before the waits it serves.
IdleWork idleWork;

// Set on a connection whose wait a limit ended by shutting its socket (see
// endTlsWaitPastItsLimit).
constexpr char kShutKey[] = "migrate-messages.timed-out";
// Set on a connection shut because its greeting offered no TLS (see waitForLogin).
constexpr char kNoTlsKey[] = "migrate-messages.no-tls";

void mark(MYSQL* mysql, const char* key) {
  mysql_optionsv(mysql, MARIADB_OPT_USERDATA, key, const_cast<char*>(key));
}

bool marked(MYSQL* mysql, const char* key) {
  void* found = nullptr;
  return mysql != nullptr &&
         mysql_get_optionv(mysql, MARIADB_OPT_USERDATA, const_cast<char*>(key), &found) == 0 &&
         found != nullptr;
}

bool isConnected(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

std::optional<WaitClock::time_point> earlier(std::optional<WaitClock::time_point> a,
                                             std::optional<WaitClock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

timeval socketTimeout(std::optional<std::chrono::milliseconds> limit) {
  timeval t{};
  if (limit) {
    t.tv_sec = static_cast<time_t>(limit->count() / 1000);
    t.tv_usec = static_cast<suseconds_t>(limit->count() % 1000 * 1000);
  }
  return t;
}

// The library's blocking TLS calls wait as long as the socket's time-outs let them; it sets them
// to its whole-second backstop once connected, and they are narrowed here to the exact limits.
void narrowSocketTimeouts(int fd, const WaitLimits& limits) {
  const timeval read = socketTimeout(limits.Read);
  const timeval write = socketTimeout(limits.Write);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &read, sizeof read);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &write, sizeof write);
}

// Waits on `fd` for what `status` asks until `deadline`; returns the ready status for the
// library's `_cont`. Inlined: it sits on every row's path.
[[gnu::always_inline]] inline int pollFor(int fd, int status,
                                          std::optional<WaitClock::time_point> deadline) {
  pollfd p{fd, 0, 0};
  if ((status & MYSQL_WAIT_READ) != 0) p.events |= POLLIN;
  if ((status & MYSQL_WAIT_WRITE) != 0) p.events |= POLLOUT;
  if ((status & MYSQL_WAIT_EXCEPT) != 0) p.events |= POLLPRI;
  int n = pollUntil(p, deadline);
  if (n <= 0) return MYSQL_WAIT_TIMEOUT;
  int ready = 0;
  if ((p.revents & POLLIN) != 0) ready |= MYSQL_WAIT_READ;
  if ((p.revents & POLLOUT) != 0) ready |= MYSQL_WAIT_WRITE;
  if ((p.revents & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
  // The library finds the error itself once it reads or writes.
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  }
  return ready;
}

// The end of a wait of a connected socket for what `status` asks, by the connection's limits.
std::optional<WaitClock::time_point> limitOfWait(int status, const WaitLimits& limits) {
  return deadlineAfter((status & MYSQL_WAIT_READ) != 0 ? limits.Read : limits.Write);
}

// Waits once for what `status` asks of a command; returns the ready status for its `_cont`.
int waitOnce(MYSQL* mysql, int fd, int status, const WaitLimits& limits) {
  // A wait that cannot be made ends as a time-out, and the library reports it.
  if (fd < 0) return MYSQL_WAIT_TIMEOUT;
  std::optional<WaitClock::time_point> deadline = limitOfWait(status, limits);
  if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
    deadline = earlier(
        deadline, WaitClock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql)));
  }
  return pollFor(fd, status, deadline);
}

// The library's TLS layer takes no time-out and asks for the same wait again. Shutting the socket
// fails the call at once, and the connection is marked so that its error reads as the library's
// own TLS time-out. (A plain connection honours the time-out, and a connect that asks again on
// another socket is trying the next address.)
void endTlsWaitPastItsLimit(MYSQL* mysql, int fd, int ready, int status) {
  if (ready == MYSQL_WAIT_TIMEOUT && status != 0 && (status & MYSQL_WAIT_TIMEOUT) == 0 && fd >= 0 &&
      fd == mysql_get_socket(mysql) && mysql_get_ssl_cipher(mysql) != nullptr) {
    ::shutdown(fd, SHUT_RDWR);
    mark(mysql, kShutKey);
  }
}

// Waits until the server's greeting is in the socket's buffer, as far as it tells about TLS, and
// reads it there, leaving it for the library. Late: `deadline` passed first.
enum class Peeked { Offered, NotOffered, Late, Other };

Peeked peekGreeting(int fd, std::optional<WaitClock::time_point> deadline) {
  unsigned char bytes[512];
  for (;;) {
    const ssize_t n = ::recv(fd, bytes, sizeof bytes, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      switch (greetingTls(bytes, static_cast<size_t>(n))) {
        case GreetingTls::Offered:
          return Peeked::Offered;
        case GreetingTls::NotOffered:
          return Peeked::NotOffered;
        case GreetingTls::NotAGreeting:
          return Peeked::Other;
        case GreetingTls::Incomplete:
          // No server greets at such length: the library judges it.
          if (static_cast<size_t>(n) == sizeof bytes) return Peeked::Other;
          break;
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      return Peeked::Other;
    }
    pollfd p{fd, POLLIN, 0};
    // A greeting cut in two leaves the socket readable: look again a moment later.
    if (n > 0) p.fd = -1;
    const auto until =
        n > 0 ? earlier(deadline, WaitClock::now() + std::chrono::milliseconds(1)) : deadline;
    if (pollUntil(p, until) < 0) return Peeked::Other;
    if (deadline && WaitClock::now() >= *deadline) return Peeked::Late;
  }
}

}  // namespace

std::optional<std::chrono::milliseconds> waitLimit(int64_t ns) {
  if (ns <= 0) return std::nullopt;
  return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(ns));
}

WaitLimits waitLimitsOf(const dsn::ConnectionSettings& settings) {
  return {waitLimit(settings.TimeoutNs), waitLimit(settings.ReadTimeoutNs),
          waitLimit(settings.WriteTimeoutNs)};
}

void installIdleWork(IdleWork work) { idleWork = work; }

std::optional<WaitClock::time_point> deadlineAfter(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return std::nullopt;
  return WaitClock::now() + *limit;
}

int pollUntil(pollfd& p, std::optional<WaitClock::time_point> deadline) {
  for (;;) {
    const auto idleAt = idleWork.Due != nullptr ? idleWork.Due() : std::nullopt;
    const auto until = earlier(deadline, idleAt);
    int ms = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - WaitClock::now());
      ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1'000'000'000));
    }
    int n = ::poll(&p, 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n != 0) return n;
    if (deadline && WaitClock::now() >= *deadline) return 0;
    if (idleWork.Run != nullptr) idleWork.Run();
  }
}

void keepNonBlocking(MYSQL* mysql) {
  const int fd = mysql_get_socket(mysql);
  if (fd < 0) return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The waits of a login: `timeout` until the socket is connected, then the limits, exact: the
// library's only time-out here is the TLS backstop, which they hold already.
void waitForLogin(MYSQL* mysql, const WaitLimits& limits, dsn::TlsMode tls, int status,
                  Resume resume, void* call) {
  const std::optional<WaitClock::time_point> connectDeadline = deadlineAfter(limits.Connect);
  // Without verification the library would log in in the clear to a server that offers no TLS,
  // so the greeting is read here, from the socket's buffer, once the connect is made and before
  // the library answers it; the one connection serves both.
  bool greetingUnread = tls == dsn::TlsMode::SkipVerify;
  std::optional<WaitClock::time_point> lateGreeting;
  while (status != 0) {
    const int fd = mysql_get_socket(mysql);
    int ready = MYSQL_WAIT_TIMEOUT;
    if (fd >= 0) {
      std::optional<WaitClock::time_point> deadline;
      if (lateGreeting) {
        deadline = std::exchange(lateGreeting, std::nullopt);
      } else if (!isConnected(fd)) {
        deadline = connectDeadline;
      } else {
        if (tls != dsn::TlsMode::Off) narrowSocketTimeouts(fd, limits);
        deadline = limitOfWait(status, limits);
      }
      ready = pollFor(fd, status, deadline);
    }
    if (greetingUnread && ready != MYSQL_WAIT_TIMEOUT && fd >= 0 && isConnected(fd)) {
      greetingUnread = false;
      const auto deadline = deadlineAfter(limits.Read);
      switch (peekGreeting(fd, deadline)) {
        case Peeked::NotOffered:
          // Nothing has been sent yet, and with the socket shut nothing will be.
          ::shutdown(fd, SHUT_RDWR);
          mark(mysql, kNoTlsKey);
          break;
        case Peeked::Late:
          // The library's own wait for the greeting ends at once, with its own words.
          lateGreeting = deadline;
          break;
        case Peeked::Offered:
        case Peeked::Other:
          break;
      }
    }
    status = resume(call, ready);
    endTlsWaitPastItsLimit(mysql, fd, ready, status);
  }
}

void waitFor(MYSQL* mysql, const WaitLimits& limits, int status, Resume resume, void* call) {
  while (status != 0) {
    const int fd = mysql_get_socket(mysql);
    int ready = waitOnce(mysql, fd, status, limits);
    status = resume(call, ready);
    endTlsWaitPastItsLimit(mysql, fd, ready, status);
  }
}

bool timedOutOverTls(MYSQL* mysql) { return marked(mysql, kShutKey); }

bool refusedWithoutTls(MYSQL* mysql) { return marked(mysql, kNoTlsKey); }

unsigned int tlsHandshakeBackstopSeconds(const dsn::ConnectionSettings& settings) {
  const auto read = waitLimit(settings.ReadTimeoutNs);
  if (!read) return 0;
  const auto longest = std::max(*read, waitLimit(settings.WriteTimeoutNs).value_or(*read));
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(longest).count();
  return static_cast<unsigned int>(std::min<int64_t>(seconds, std::numeric_limits<int>::max()));
}

int realQuery(MYSQL* mysql, const WaitLimits& limits, std::string_view sql) {
  int ret = 0;
  finish(mysql, limits, mysql_real_query_start(&ret, mysql, sql.data(), sql.size()),
         [&](int ready) { return mysql_real_query_cont(&ret, mysql, ready); });
  return ret;
}

MYSQL_RES* storeResult(MYSQL* mysql, const WaitLimits& limits) {
  MYSQL_RES* ret = nullptr;
  finish(mysql, limits, mysql_store_result_start(&ret, mysql),
         [&](int ready) { return mysql_store_result_cont(&ret, mysql, ready); });
  return ret;
}

MYSQL_ROW fetchRow(MYSQL* mysql, const WaitLimits& limits, MYSQL_RES* result) {
  MYSQL_ROW ret = nullptr;
  finish(mysql, limits, mysql_fetch_row_start(&ret, result),
         [&](int ready) { return mysql_fetch_row_cont(&ret, result, ready); });
  return ret;
}

void freeResult(MYSQL* mysql, const WaitLimits& limits, MYSQL_RES* result) {
  if (result == nullptr) return;
  // Closed connection: nothing is left to read.
  if (mysql == nullptr) return mysql_free_result(result);
  finish(mysql, limits, mysql_free_result_start(result),
         [&](int ready) { return mysql_free_result_cont(result, ready); });
}

int stmtPrepare(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt, std::string_view sql) {
  int ret = 0;
  finish(mysql, limits, mysql_stmt_prepare_start(&ret, stmt, sql.data(), sql.size()),
         [&](int ready) { return mysql_stmt_prepare_cont(&ret, stmt, ready); });
  return ret;
}

int stmtExecute(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt) {
  int ret = 0;
  finish(mysql, limits, mysql_stmt_execute_start(&ret, stmt),
         [&](int ready) { return mysql_stmt_execute_cont(&ret, stmt, ready); });
  return ret;
}

int stmtFetch(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt) {
  int ret = 0;
  finish(mysql, limits, mysql_stmt_fetch_start(&ret, stmt),
         [&](int ready) { return mysql_stmt_fetch_cont(&ret, stmt, ready); });
  return ret;
}

void stmtClose(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt) {
  if (stmt == nullptr) return;
  if (mysql == nullptr) {
    mysql_stmt_close(stmt);
    return;
  }
  my_bool ret = 0;
  finish(mysql, limits, mysql_stmt_close_start(&ret, stmt),
         [&](int ready) { return mysql_stmt_close_cont(&ret, stmt, ready); });
}

int pingServer(MYSQL* mysql, const WaitLimits& limits) {
  int ret = 0;
  finish(mysql, limits, mysql_ping_start(&ret, mysql),
         [&](int ready) { return mysql_ping_cont(&ret, mysql, ready); });
  return ret;
}

void closeConnection(MYSQL* mysql, const WaitLimits& limits) {
  if (mysql == nullptr) return;
  finish(mysql, limits, mysql_close_start(mysql),
         [&](int ready) { return mysql_close_cont(mysql, ready); });
}

}  // namespace db
