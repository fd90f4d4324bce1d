// Reads a MySQL server's greeting on a short connection of its own, before
// any login, to learn whether the server offers TLS.
#pragma once

#include <cstdint>
#include <string>

#include "support/error.h"

namespace db {

// Returns whether the server at host:port (or at the unix socket `socket`,
// when not empty) announces TLS in its greeting. Sends nothing; no credentials
// are involved. `connectTimeoutNs` > 0 bounds the connect, `readTimeoutNs` > 0
// each wait for the greeting.
support::Result<bool> probeServerTls(const std::string& host, unsigned int port,
                                     const std::string& socket, int64_t connectTimeoutNs,
                                     int64_t readTimeoutNs);

}  // namespace db
