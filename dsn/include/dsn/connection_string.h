// Connection strings: user:password@network(address)/database?key=value&...
// parsed into the settings every connection of a handle is made from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dsn/connection_settings.h"
#include "support/error.h"

namespace dsn {

// Parses a connection string; the error text is the exact message of the first failed check.
support::Result<ConnectionSettings> parseConnectionString(std::string_view dsn);

// Returns the byte range (offset, length) of the password in `dsn`, found by the
// same separator rules as the parser, or nothing when the string has no password.
std::optional<std::pair<size_t, size_t>> findPassword(std::string_view dsn);

// Returns a network name fit for a message. A name with ":" is an account
// whose "@" was left out, so what follows its first ":" is masked.
std::string printableNetwork(std::string_view network);

// Returns `dsn` with a non-empty password replaced by "****".
std::string maskPassword(std::string_view dsn);

}  // namespace dsn
