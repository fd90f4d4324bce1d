// Connection strings: user:password@network(address)/database?key=value&...
// parsed into the settings every connection of a handle is made from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.h"
#include "values/time_value.h"

namespace dsn {

enum class TlsMode {
  Off,         // no encryption
  Verify,      // encrypted, certificate checked against the host
  SkipVerify,  // encrypted, certificate not checked
  Preferred,   // encrypted without checking when offered, else in the clear
};

struct ConnectionSettings {
  std::string User;
  std::string Password;
  std::string Network = "tcp";
  std::string Address = "127.0.0.1:3306";
  std::string Database;
  std::vector<std::string> Charsets;
  std::string Collation;
  bool ParseTime = false;
  values::Location Loc = values::Location::utc();
  // In the order written; a later piece with the same key replaces the value in place.
  std::vector<std::pair<std::string, std::string>> SessionVariables;

  bool InterpolateParams = false;
  // Durations in nanoseconds; 0 means no limit.
  int64_t TimeoutNs = 0;
  int64_t ReadTimeoutNs = 0;
  int64_t WriteTimeoutNs = 0;
  int64_t TimeTruncateNs = 0;           // parsed, inert: the tool binds no time value to cut
  int64_t MaxAllowedPacket = 67108864;  // 0 or less: ask the server
  bool Compress = false;
  TlsMode Tls = TlsMode::Off;
  std::vector<std::pair<std::string, std::string>> ConnectionAttributes;
  bool AllowAllFiles = false;
  bool AllowCleartextPasswords = false;
  bool AllowFallbackToPlaintext = false;  // parsed, inert: tls alone decides encryption
  bool AllowNativePasswords = true;
  bool AllowOldPasswords = false;
  bool CheckConnLiveness = true;  // parsed, inert: a handle holds one connection, never pooled
  bool ClientFoundRows = false;
  bool ColumnsWithAlias = false;
  bool MultiStatements = false;
  bool RejectReadOnly = false;  // parsed, inert: nothing is retried, so nothing reconnects
};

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
