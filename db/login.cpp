#include "db/login.h"

#include <errmsg.h>
#include <fmt/format.h>

#include <charconv>
#include <cstring>

#include "db/mysql_errors.h"
#include "db/wait.h"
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
  std::string_view addr = settings.Address;
  std::string_view host;
  std::optional<std::string_view> port;  // none: no port separator at all
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) {
      return Error(fmt::format("invalid address {}", settings.Address));
    }
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
  } else {
    size_t colon = addr.rfind(':');
    host = addr.substr(0, colon);
    if (colon != std::string_view::npos) port = addr.substr(colon + 1);
  }
  a.Host = host.empty() ? "127.0.0.1" : std::string(host);
  if (!port) {
    a.Port = 3306;
  } else if (port->empty()) {
    a.NoPort = true;
  } else {
    unsigned int v = 0;
    auto r = std::from_chars(port->data(), port->data() + port->size(), v);
    if (r.ec != std::errc() || r.ptr != port->data() + port->size() || v > 65535) {
      return Error(fmt::format("invalid port {}", support::quote(*port)));
    }
    a.Port = v;
    a.NoPort = v == 0;
  }
  a.PortText = port.value_or("");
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
