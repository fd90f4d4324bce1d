// The one connection of a handle: made from the handle's settings on first
// use, then borrowed by its transactions, rows and statements. Private to db/.
#pragma once

#include <mysql.h>

#include <string>
#include <string_view>
#include <utility>

#include "dsn/connection_settings.h"
#include "internal/owners.h"
#include "internal/wait.h"
#include "support/error.h"

namespace db {

struct Connection {
  dsn::ConnectionSettings Settings;
  WaitLimits Limits;  // of every wait on the connection, from the settings
  MysqlOwner Mysql;   // empty until the first use, and after close
  std::string Side;   // named in a lost connection's error; stays unchanged once set

  explicit Connection(dsn::ConnectionSettings settings)
      : Settings(std::move(settings)), Limits(waitLimitsOf(Settings)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Makes the connection unless it is made: applies the client options, logs
  // in and settles the session as the settings say.
  support::Status ensureConnected();
};

// Sends `sql` on `mysql`, whose waits `limits` bound, draining a result if the server sends one
// for a statement such as SET or COMMIT.
support::Status runQuery(MYSQL* mysql, const WaitLimits& limits, std::string_view sql);
// Sends `sql` on `mysql` and returns its whole result.
support::Result<ResultOwner> queryStored(MYSQL* mysql, const WaitLimits& limits,
                                         std::string_view sql);

}  // namespace db
