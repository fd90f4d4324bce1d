// Where a connection goes and how its login is bounded in time. Private to db/.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>

#include "db/wait.h"
#include "dsn/connection_string.h"
#include "support/error.h"

namespace db {

struct Address {
  std::string Host;
  unsigned int Port = 0;
  std::string Socket;  // not empty: a unix socket, Host and Port unused
  // The port as written is empty or 0: the client library would take 0 as its default port, so
  // the login fails as a refused connection without handing it the address.
  bool NoPort = false;
  std::string PortText;  // the port as written
};

// Splits the settings' network and address into what the client library takes.
support::Result<Address> splitAddress(const dsn::ConnectionSettings& settings);

// Logs `mysql`, its options applied, in at `address` within `limits`, and refuses a connection
// that the settings want encrypted and that is not.
support::Status logIn(MYSQL* mysql, const WaitLimits& limits,
                      const dsn::ConnectionSettings& settings, const Address& address);

}  // namespace db
