// Where a connection goes and how its login is bounded in time. Private to db/.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <string>

#include "db/connection_string.h"
#include "support/error.h"

namespace db {

struct Address {
  std::string Host;
  unsigned int Port = 0;
  std::string Socket;  // not empty: a unix socket, Host and Port unused
};

// Splits the settings' network and address into what the client library takes.
support::Result<Address> splitAddress(const ConnectionSettings& s);

// Logs `mysql`, its options applied, in at `address`, and refuses a connection that the
// settings want encrypted and that is not.
support::Status logIn(MYSQL* mysql, const ConnectionSettings& s, const Address& address);

}  // namespace db
