/*
 * Walks the parameter list of a connection string and writes each key's value into the connection
 * settings. Each piece is cut at its first "=", and its key is looked up in a table that names the
 * action and, for flags and time-outs, the field to write; a key outside the table becomes a
 * session variable. Names given for tls and serverPubKey go to the pending names instead of the
 * settings. Pieces must stay views into the string the Shown was built from, because masking
 * compares addresses, so errors are built from the raw text and not from decoded copies.
 */
#include "internal/parameters.h"

#include <fmt/format.h>

#include <limits>
#include <utility>
#include <vector>

#include "support/ascii_case.h"

namespace dsn {

using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kStrictRefused = "invalid DSN: the strict parameter is not supported";
constexpr std::string_view kInvalidLocation = "time: invalid location name";

// Sets `key` to `value`, replacing an earlier value of the same key where it stood.
void setInPlace(std::vector<std::pair<std::string, std::string>>& pairs, std::string key,
                std::string value) {
  // An overwritten key keeps its first position: a=1, b=2, a=3 ends as a=3, b=2.
  for (auto& [existing, old] : pairs) {
    if (existing == key) {
      old = std::move(value);
      return;
    }
  }
  pairs.emplace_back(std::move(key), std::move(value));
}

// Integer division gives 2147483 seconds, the largest whole number of seconds whose milliseconds
// still fit in 32 signed bits.
constexpr int64_t kMaxTimeoutSeconds = std::numeric_limits<int32_t>::max() / 1000;

Result<values::Location> parseLocation(std::string_view raw, const Shown& shown) {
  ASSIGN_OR_RETURN(const std::string name, decodeValue(raw, shown));
  if (name.empty() || name == "UTC") return values::Location::utc();
  if (name == "Local") return values::Location::local();
  // Checked on the decoded name, so an escaped form is caught too: %2Fetc arrives here as /etc and
  // is refused.
  if (name.find("..") != std::string::npos || name.starts_with('/') || name.starts_with('\\') ||
      hasNul(name)) {
    return Error(std::string(kInvalidLocation));
  }
  auto location = values::Location::named(name);
  // The decoded name is a copy outside the connection string, so only the raw view can tell
  // whether it overlaps the password. If it does, the name quoted in the lookup's message is
  // swapped for its masked form.
  if (!location && shown.touches(raw)) {
    std::string message = location.error().message();
    if (size_t at = message.rfind(name); at != std::string::npos) {
      message.replace(at, name.size(), shownDecoded(raw, shown));
    }
    return Error(message);
  }
  return location;
}

// What a parameter's key does with its value. A key not in the table names a session variable.
enum class KeyAction {
  Flag,
  Timeout,
  Charset,
  Collation,
  Location,
  TimeTruncate,
  MaxAllowedPacket,
  Tls,
  ServerPubKey,
  ConnectionAttributes,
  Strict
};

// One row of the key table. A Flag row must set the bool member and a Timeout row the integer
// member, since applyParameter dereferences them without a null check.
struct KeyEntry {
  std::string_view Key;
  KeyAction Action;
  bool ConnectionSettings::*Flag = nullptr;         // for Flag
  int64_t ConnectionSettings::*Duration = nullptr;  // for Timeout
};

constexpr KeyEntry kKeys[] = {
    {"parseTime", KeyAction::Flag, &ConnectionSettings::ParseTime},
    {"interpolateParams", KeyAction::Flag, &ConnectionSettings::InterpolateParams},
    {"compress", KeyAction::Flag, &ConnectionSettings::Compress},
    {"allowAllFiles", KeyAction::Flag, &ConnectionSettings::AllowAllFiles},
    {"allowCleartextPasswords", KeyAction::Flag, &ConnectionSettings::AllowCleartextPasswords},
    {"allowFallbackToPlaintext", KeyAction::Flag, &ConnectionSettings::AllowFallbackToPlaintext},
    {"allowNativePasswords", KeyAction::Flag, &ConnectionSettings::AllowNativePasswords},
    {"allowOldPasswords", KeyAction::Flag, &ConnectionSettings::AllowOldPasswords},
    {"checkConnLiveness", KeyAction::Flag, &ConnectionSettings::CheckConnLiveness},
    {"clientFoundRows", KeyAction::Flag, &ConnectionSettings::ClientFoundRows},
    {"columnsWithAlias", KeyAction::Flag, &ConnectionSettings::ColumnsWithAlias},
    {"multiStatements", KeyAction::Flag, &ConnectionSettings::MultiStatements},
    {"rejectReadOnly", KeyAction::Flag, &ConnectionSettings::RejectReadOnly},
    {"timeout", KeyAction::Timeout, nullptr, &ConnectionSettings::TimeoutNs},
    {"readTimeout", KeyAction::Timeout, nullptr, &ConnectionSettings::ReadTimeoutNs},
    {"writeTimeout", KeyAction::Timeout, nullptr, &ConnectionSettings::WriteTimeoutNs},
    {"charset", KeyAction::Charset},
    {"collation", KeyAction::Collation},
    {"loc", KeyAction::Location},
    {"timeTruncate", KeyAction::TimeTruncate},
    {"maxAllowedPacket", KeyAction::MaxAllowedPacket},
    {"tls", KeyAction::Tls},
    {"serverPubKey", KeyAction::ServerPubKey},
    {"connectionAttributes", KeyAction::ConnectionAttributes},
    {"strict", KeyAction::Strict},
};

// The match is exact and case-sensitive, so "parsetime" is not found and ends up as a session
// variable.
const KeyEntry* findKey(std::string_view key) {
  for (const KeyEntry& entry : kKeys) {
    if (entry.Key == key) return &entry;
  }
  return nullptr;
}

Status setFlag(bool& flag, std::string_view value, const Shown& shown) {
  ASSIGN_OR_RETURN(flag, parseBool(value, shown));
  return support::ok();
}

Status setTimeout(int64_t& timeoutNs, std::string_view key, std::string_view value,
                  const Shown& shown) {
  ASSIGN_OR_RETURN(const int64_t parsed, parseDuration(value, shown));
  // The client holds a time-out in milliseconds in 32 signed bits, rounded up
  // to whole seconds; a longer one would wrap into a short or no limit.
  if (parsed > kMaxTimeoutSeconds * 1'000'000'000) {
    return Error(fmt::format("invalid {} value {}: longer than the client can hold ({}s at most)",
                             key, shown(value), kMaxTimeoutSeconds));
  }
  timeoutNs = parsed;
  return support::ok();
}

Status setTls(ConnectionSettings& settings, PendingNames& pending, std::string_view value,
              const Shown& shown) {
  // The last tls value wins, so a name left by an earlier one is dropped: tls=custom&tls=true ends
  // with Verify and no pending name.
  pending.TlsConfig.reset();
  // Booleans and the two keywords are compared with the raw text; only a value taken as a name is
  // decoded. A name leaves the TLS mode as it was.
  if (auto on = boolValue(value)) {
    settings.Tls = *on ? TlsMode::Verify : TlsMode::Off;
    return support::ok();
  }
  std::string lowered = support::asciiLowered(value);
  if (lowered == "skip-verify") {
    settings.Tls = TlsMode::SkipVerify;
  } else if (lowered == "preferred") {
    settings.Tls = TlsMode::Preferred;
  } else {
    RETURN_IF_ERROR_WRAPPED("invalid value for TLS config name", decodeValue(value, shown));
    // Kept for its message alone: no configuration is registered.
    pending.TlsConfig = shownDecoded(value, shown);
  }
  return support::ok();
}

Status setConnectionAttributes(ConnectionSettings& settings, std::string_view value,
                               const Shown& shown) {
  ASSIGN_OR_RETURN_WRAPPED(const std::string decoded, "invalid connectionAttributes value",
                           decodeValue(value, shown));
  if (hasNul(decoded)) return Error::wrap("invalid connectionAttributes value", nulError());
  // A repeated parameter replaces the whole earlier list instead of merging with it. Clearing
  // comes after the checks, so a value that fails them leaves the old list alone.
  settings.ConnectionAttributes.clear();
  // Decoding came first, so an escaped comma (%2C) separates pairs as well. "a:1,b,a:2:3" yields
  // the single attribute a = "2:3": b has no colon and is skipped, and the later a overwrites the
  // first.
  for (const std::string& pair : splitList(decoded, ',')) {
    size_t colon = pair.find(':');
    if (colon == std::string::npos) continue;
    setInPlace(settings.ConnectionAttributes, pair.substr(0, colon), pair.substr(colon + 1));
  }
  return support::ok();
}

Status setSessionVariable(ConnectionSettings& settings, std::string_view key,
                          std::string_view value, const Shown& shown) {
  ASSIGN_OR_RETURN(std::string decoded, decodeValue(value, shown));
  if (hasNul(decoded)) {
    return Error::wrap(fmt::format("invalid value for session variable {}", shown(key)),
                       nulError());
  }
  // Only the value was decoded; the key is stored as written.
  setInPlace(settings.SessionVariables, std::string(key), std::move(decoded));
  return support::ok();
}

Status applyParameter(ConnectionSettings& settings, PendingNames& pending, std::string_view key,
                      std::string_view value, const Shown& shown) {
  const KeyEntry* entry = findKey(key);
  if (entry == nullptr) return setSessionVariable(settings, key, value, shown);
  switch (entry->Action) {
    case KeyAction::Flag:
      return setFlag(settings.*entry->Flag, value, shown);
    case KeyAction::Timeout:
      return setTimeout(settings.*entry->Duration, key, value, shown);
    case KeyAction::Charset:
      // Taken without decoding. An empty value gives a list holding one empty name, not an empty
      // list.
      settings.Charsets = splitList(value, ',');
      return support::ok();
    case KeyAction::Collation:
      settings.Collation = value;
      return support::ok();
    case KeyAction::Location: {
      ASSIGN_OR_RETURN(settings.Loc, parseLocation(value, shown));
      return support::ok();
    }
    case KeyAction::TimeTruncate: {
      ASSIGN_OR_RETURN_WRAPPED(settings.TimeTruncateNs,
                               fmt::format("invalid timeTruncate value: {}, error", shown(value)),
                               parseDuration(value, shown));
      return support::ok();
    }
    case KeyAction::MaxAllowedPacket: {
      // No range check is needed, as 0 or less means asking the server.
      ASSIGN_OR_RETURN(settings.MaxAllowedPacket, parseInteger(value, shown));
      return support::ok();
    }
    case KeyAction::Tls:
      return setTls(settings, pending, value, shown);
    case KeyAction::ServerPubKey: {
      RETURN_IF_ERROR_WRAPPED("invalid value for server pub key name", decodeValue(value, shown));
      // The decoding above only validates the value; what is kept is the masked text.
      pending.ServerPubKey = shownDecoded(value, shown);
      return support::ok();
    }
    case KeyAction::ConnectionAttributes:
      return setConnectionAttributes(settings, value, shown);
    case KeyAction::Strict:
      // Refused whatever its value: no setting stands behind it.
      return Error(std::string(kStrictRefused));
  }
  // Each action above returns. A new KeyAction needs its own case, because reaching this point is
  // undefined behaviour.
  std::unreachable();
}

}  // namespace

Status applyParameters(ConnectionSettings& settings, PendingNames& pending, std::string_view list,
                       const Shown& shown) {
  // Splitting happens before any decoding, so %26 inside a value does not end the piece. An empty
  // list or an empty piece, as in "a=1&&b=2", has no "=" and is passed over. Settings written
  // before a failing piece stay written.
  for (;;) {
    size_t end = list.find('&');
    std::string_view piece = list.substr(0, end);
    size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      // Only the first "=" separates, so "a=b=c" gives key "a" and value "b=c".
      RETURN_IF_ERROR(applyParameter(settings, pending, piece.substr(0, equals),
                                     piece.substr(equals + 1), shown));
    }
    if (end == std::string_view::npos) return support::ok();
    list.remove_prefix(end + 1);
  }
}

}  // namespace dsn
