// How statements are prepared, for the statements and the rows of a handle. Private to db/.
#pragma once

#include <mysql.h>

#include <string_view>

#include "db/statement.h"
#include "internal/connection.h"
#include "internal/owners.h"
#include "support/error.h"

namespace db {

// Prepares `sql` on the server of `connection`.
support::Result<StatementOwner> prepareOn(const Connection& connection, std::string_view sql);

// Returns `sql` ready to execute on `connection`: prepared on the server, or
// kept for interpolation when the connection's interpolateParams is on.
support::Result<Statement> prepareStatement(Connection& connection, std::string_view sql);

}  // namespace db
