// The grammar of a tcp address: host, host:port, [host] or [host]:port, where a host in
// brackets may hold ":" (an IPv6 address).
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace dsn {

struct TcpAddress {
  std::string Host;
  unsigned int Port = 0;
  // The port as written is empty or 0: the client library would take 0 as its default port, so
  // the login fails as a refused connection without handing it the address.
  bool NoPort = false;
  std::string PortText;  // the port as written
};

// Returns true iff a tcp address already names a port: host:port or [host]:port.
bool hasPort(std::string_view address);

// Splits a tcp address into its host (127.0.0.1 when empty) and port (3306 without a port
// separator). Fails on a "[" without its "]" and on a port that is no number up to 65535.
support::Result<TcpAddress> splitTcpAddress(std::string_view address);

}  // namespace dsn
