// The one way the client waits on the network. Every command goes to the client library's
// non-blocking `_start`/`_cont` pair, and the waits between them are made here with poll and the
// exact remaining limit of the connection string: `timeout` until the socket is connected, then
// `readTimeout` for a wait to read and `writeTimeout` for a wait to write (none: no limit). A
// limit that runs out is handed to the library as its own time-out, so the error is the
// library's. Only a TLS handshake runs in the library's own blocking calls, bounded by the
// socket's time-outs (see tlsHandshakeBackstopSeconds). Each wrapper takes the limits of its
// connection, made once when the connection is made; the caller's idle work (db/idle.h) runs
// while a wait lasts. Private to db/.
#pragma once

#include <mysql.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>

#include "db/idle.h"
#include "dsn/connection_settings.h"

namespace db {

using WaitClock = std::chrono::steady_clock;

// Returns a time-out of the connection string as a wait: whole milliseconds, rounded up so that a
// limit is never shortened to none; nothing for no limit (0 or less). The one conversion.
std::optional<std::chrono::milliseconds> waitLimit(int64_t ns);

// The limits of one connection's waits, from its connection string (none: no limit).
struct WaitLimits {
  std::optional<std::chrono::milliseconds> Connect;  // until the socket is connected (timeout)
  std::optional<std::chrono::milliseconds> Read;     // each wait to read (readTimeout)
  std::optional<std::chrono::milliseconds> Write;    // each wait to write (writeTimeout)
};

WaitLimits waitLimitsOf(const dsn::ConnectionSettings& settings);

// Returns the end of a wait of `limit` starting now; nothing for none.
std::optional<WaitClock::time_point> deadlineAfter(std::optional<std::chrono::milliseconds> limit);

// Waits on `p` until it is ready or `deadline` passes, doing the idle work meanwhile.
// Returns poll's count: 1 when ready, 0 when the deadline passed, -1 on a failure (errno set).
int pollUntil(pollfd& p, std::optional<WaitClock::time_point> deadline);

// Puts the socket of `mysql` back in non-blocking mode. The library leaves an encrypted
// connection's socket blocking after its TLS handshake, and its reads would then block inside it,
// unbounded, instead of coming back to the loop.
void keepNonBlocking(MYSQL* mysql);

// Returns true iff a limit ended a wait of `mysql` over TLS, which fails the connection; its
// error then reads "TLS/SSL error: Connection timed out (110)", as the library's own does.
bool timedOutOverTls(MYSQL* mysql);

// Returns the client library's own time-out for a login of `settings` over TLS, in whole seconds
// (0: none). The library runs the TLS handshake in blocking calls that the loop cannot drive and
// bounds each of their reads and writes by this time-out alone: the longer of readTimeout and
// writeTimeout, rounded up so that it never ends a wait the loop would have let go on; none when
// readTimeout gives no limit. The loop narrows it to the exact limits whenever a wait of the
// login comes back to it.
unsigned int tlsHandshakeBackstopSeconds(const dsn::ConnectionSettings& settings);

// Returns true iff a login of `mysql` that requires TLS without verifying the server found a
// greeting that offers none. The connection was shut before anything was sent on it.
bool refusedWithoutTls(MYSQL* mysql);

using Resume = int (*)(void* call, int ready);

// Waits for what `status` (returned by a `_start` call) asks, then hands the outcome to
// `resume(call, ready)` (its `_cont` call), until the library has finished.
void waitFor(MYSQL* mysql, const WaitLimits& limits, int status, Resume resume, void* call);

// As waitFor, for the login: the socket may not be connected yet, and `limits.Connect` bounds the
// wait until it is; `tls` says how the greeting is read and the socket's time-outs narrowed.
void waitForLogin(MYSQL* mysql, const WaitLimits& limits, dsn::TlsMode tls, int status,
                  Resume resume, void* call);

// Finishes a call whose `_start` returned `status`, `cont(ready)` calling its `_cont`. A call
// that needed no wait costs one test.
template <class Cont>
inline void finish(MYSQL* mysql, const WaitLimits& limits, int status, Cont&& cont) {
  if (status == 0) return;
  using C = std::remove_reference_t<Cont>;
  waitFor(
      mysql, limits, status, [](void* c, int ready) { return (*static_cast<C*>(c))(ready); },
      &cont);
}

// The commands of the tool (COMMIT and ROLLBACK are statements), each returning what its
// blocking counterpart returns, bounded by `limits`, those of the connection of `mysql`.
int realQuery(MYSQL* mysql, const WaitLimits& limits, std::string_view sql);
MYSQL_RES* storeResult(MYSQL* mysql, const WaitLimits& limits);
MYSQL_ROW fetchRow(MYSQL* mysql, const WaitLimits& limits, MYSQL_RES* result);
void freeResult(MYSQL* mysql, const WaitLimits& limits, MYSQL_RES* result);
int stmtPrepare(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt, std::string_view sql);
int stmtExecute(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt);
int stmtFetch(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt);
// A null `mysql`: the connection is closed, and the statement is freed without a word to it.
void stmtClose(MYSQL* mysql, const WaitLimits& limits, MYSQL_STMT* stmt);
int pingServer(MYSQL* mysql, const WaitLimits& limits);
// Ends the connection and frees `mysql`.
void closeConnection(MYSQL* mysql, const WaitLimits& limits);

}  // namespace db
