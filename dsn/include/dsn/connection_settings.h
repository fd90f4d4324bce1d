// The settings every connection of a handle is made from, as a connection string gives them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "values/location.h"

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

}  // namespace dsn
