#include "internal/login.h"

#include <errmsg.h>
#include <fmt/format.h>

#include <cstring>
#include <utility>

#include "dsn/address.h"
#include "dsn/connection_string.h"
#include "internal/mysql_errors.h"
#include "internal/wait.h"
#include "support/quote.h"

namespace db {

using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kTlsNotOffered = "TLS requested but server does not support TLS";

// Logs in through the client library's non-blocking calls: the library would bound the whole
// login by its connect time-out and leave the login's reads unbounded, while the waits here bound
// the connect by `timeout` and each read or write after it by its own limit. Returns false when
// the library failed the login; its error is then on `mysql`.
bool connectBounded(MYSQL* mysql, const WaitLimits& limits, const dsn::ConnectionSettings& settings,
                    const char* host, const char* database, unsigned int port, const char* socket,
                    unsigned long flags) {
  MYSQL* connected = nullptr;
  auto cont = [&](int ready) { return mysql_real_connect_cont(&connected, mysql, ready); };
  const int status =
      mysql_real_connect_start(&connected, mysql, host, settings.User.c_str(),
                               settings.Password.c_str(), database, port, socket, flags);
  if (status != 0) {
    waitForLogin(
        mysql, limits, settings.Tls, status,
        [](void* c, int ready) { return (*static_cast<decltype(cont)*>(c))(ready); }, &cont);
  }
  return connected != nullptr;
}

// What a connection to `address` reads when nothing listens there, in the client library's words.
Error refusedWithoutPort(const Address& address) {
  // The library cuts the host to 100 bytes in this message.
  return Error(fmt::format("Can't connect to server on '{}' ({})",
                           std::string_view(address.Host).substr(0, 100), ECONNREFUSED));
}

}  // namespace

Result<Address> splitAddress(const dsn::ConnectionSettings& settings) {
  Address a;
  if (settings.Network == "unix") {
    a.Socket = settings.Address;
    return a;
  }
  if (settings.Network != "tcp") {
    return Error(fmt::format("unsupported network {}", dsn::printableNetwork(settings.Network)));
  }
  ASSIGN_OR_RETURN(static_cast<dsn::TcpAddress&>(a), dsn::splitTcpAddress(settings.Address));
  return a;
}

Status logIn(MYSQL* mysql, const WaitLimits& limits, const dsn::ConnectionSettings& settings,
             const Address& address) {
  if (address.NoPort) return refusedWithoutPort(address);
  unsigned long flags = 0;
  if (settings.ClientFoundRows) flags |= CLIENT_FOUND_ROWS;
  if (settings.MultiStatements) flags |= CLIENT_MULTI_STATEMENTS;

  const bool tlsRequired =
      settings.Tls == dsn::TlsMode::Verify || settings.Tls == dsn::TlsMode::SkipVerify;
  const char* host = address.Socket.empty() ? address.Host.c_str() : nullptr;
  const char* socket = address.Socket.empty() ? nullptr : address.Socket.c_str();
  const char* database = settings.Database.empty() ? nullptr : settings.Database.c_str();
  ReadMark mark(mysql);
  if (!connectBounded(mysql, limits, settings, host, database, address.Port, socket, flags)) {
    // When verifying, the library itself refuses a server without TLS before the login; without,
    // the wait loop does, from the greeting. (The cipher check below still refuses a server that
    // drops TLS in between, or one whose greeting the library read before the loop could.)
    if (refusedWithoutTls(mysql)) return Error(std::string(kTlsNotOffered));
    if (mysql_errno(mysql) == CR_SSL_CONNECTION_ERROR &&
        std::strstr(mysql_error(mysql), "does not support") != nullptr) {
      return Error(std::string(kTlsNotOffered));
    }
    return connError(mark);
  }
  if (tlsRequired && mysql_get_ssl_cipher(mysql) == nullptr) {
    return Error(std::string(kTlsNotOffered));
  }
  keepNonBlocking(mysql);
  return support::ok();
}

}  // namespace db
