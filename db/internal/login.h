// Where a connection goes and how its login is bounded in time. Private to db/.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>

#include "dsn/address.h"
#include "dsn/connection_settings.h"
#include "internal/wait.h"
#include "support/error.h"

namespace db {

// A tcp address as the grammar splits it, or a unix socket.
struct Address : dsn::TcpAddress {
  std::string Socket;  // not empty: a unix socket, Host and Port unused
};

// Splits the settings' network and address into what the client library takes.
support::Result<Address> splitAddress(const dsn::ConnectionSettings& settings);

// Logs `mysql`, its options applied, in at `address` within `limits`, and refuses a connection
// that the settings want encrypted and that is not.
support::Status logIn(MYSQL* mysql, const WaitLimits& limits,
                      const dsn::ConnectionSettings& settings, const Address& address);

}  // namespace db
