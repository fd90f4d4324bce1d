#include "db/connection_string.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "db/collations.h"
#include "support/digits.h"
#include "support/integers.h"
#include "support/quote.h"

namespace db {
namespace {

using support::Error;
using support::isDigit;
using support::Result;
using support::Status;

constexpr std::string_view kMissingSlash =
    "invalid DSN: missing the slash separating the database name";
constexpr std::string_view kUnescapedParam = "invalid DSN: did you forget to escape a param value?";
constexpr std::string_view kMissingBrace =
    "invalid DSN: network address not terminated (missing closing brace)";
constexpr std::string_view kStrictRefused = "invalid DSN: the strict parameter is not supported";
constexpr std::string_view kUnsafeCollation =
    "invalid DSN: interpolateParams can not be used with unsafe collations";
constexpr std::string_view kUnsafeCharset =
    "invalid DSN: interpolateParams can not be used with unsafe character sets";
constexpr std::string_view kInvalidLocation = "time: invalid location name";

// Collations whose multi-byte characters can hide a quote from client-side interpolation.
constexpr std::array<std::string_view, 12> kUnsafeCollations = {
    "big5_chinese_ci",    "big5_bin",    "cp932_japanese_ci",      "cp932_bin",      "gb2312_bin",
    "gb18030_chinese_ci", "gb18030_bin", "gb18030_unicode_520_ci", "gbk_chinese_ci", "gbk_bin",
    "sjis_japanese_ci",   "sjis_bin",
};

// What a message may show of the pieces of one connection string: the bytes that may be its
// password, however the operator meant the string, read "****". A password runs from the first
// ":" to an "@"; a "/" in it (the "/database" forgotten) puts the rest of it after the database
// slash, where the parameters and the database name are read; a ":" after that slash starts no
// password. Without an "@" after that ":", an
// account whose "@" was left out reads as the network name (printableNetwork), so all that
// follows the ":" may be the password.
class Shown {
 public:
  Shown() = default;
  explicit Shown(std::string_view dsn) {
    size_t colon = dsn.find(':');
    if (colon == std::string_view::npos || colon > dsn.rfind('/')) return;
    size_t at = dsn.rfind('@');
    size_t end = dsn.size();
    if (at != std::string_view::npos && at > colon) {
      end = at;
    } else if (dsn.find('(') < colon) {
      return;
    }
    Begin = address(dsn.data()) + colon + 1;
    End = address(dsn.data()) + end;
  }

  // Returns true iff `piece`, a view into the string, holds bytes that may be the password.
  bool touches(std::string_view piece) const {
    return std::max(address(piece.data()), Begin) <
           std::min(address(piece.data()) + piece.size(), End);
  }

  // Returns `piece` with the bytes that may be the password replaced by "****".
  std::string operator()(std::string_view piece) const {
    if (!touches(piece)) return std::string(piece);
    uintptr_t start = address(piece.data());
    size_t from = std::max(start, Begin) - start;
    size_t to = std::min(start + piece.size(), End) - start;
    return std::string(piece.substr(0, from)) + "****" + std::string(piece.substr(to));
  }

 private:
  static uintptr_t address(const char* p) { return reinterpret_cast<uintptr_t>(p); }

  uintptr_t Begin = 0;
  uintptr_t End = 0;
};

// The character set a "SET NAMES" of `name` selects, in lower case: the server reads the name
// without regard to case, in quotes and with blanks around it.
std::string charsetNamed(std::string_view name) {
  size_t start = name.find_first_not_of(" \t\r\n\f\v'\"`");
  std::string charset;
  for (size_t i = start; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) break;
    charset.push_back(c);
  }
  return charset;
}

// Percent-decodes `text`; parameter values also read "+" as a blank, the database name does not.
Result<std::string> percentDecode(std::string_view text, bool plusIsBlank,
                                  const Shown& shown = Shown()) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      int high = i + 2 < text.size() ? support::hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? support::hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        return Error("invalid URL escape " + support::quote(shown(text.substr(i, 3))));
      }
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> decodeValue(std::string_view text, const Shown& shown = Shown()) {
  return percentDecode(text, true, shown);
}

// A decoded text fit for a message: the decoding of `raw` with what may be the password masked.
std::string shownDecoded(std::string_view raw, const Shown& shown) {
  if (!shown.touches(raw)) return decodeValue(raw).value_or(std::string(raw));
  return decodeValue(shown(raw)).value_or("****");
}

std::optional<bool> boolValue(std::string_view text) {
  if (text == "1" || text == "true" || text == "TRUE" || text == "True") return true;
  if (text == "0" || text == "false" || text == "FALSE" || text == "False") return false;
  return std::nullopt;
}

Result<bool> parseBool(std::string_view text, const Shown& shown) {
  if (auto value = boolValue(text)) return *value;
  return Error(fmt::format("invalid bool value: {}", shown(text)));
}

std::optional<int64_t> unitNanoseconds(std::string_view unit) {
  if (unit == "ns") return 1;
  if (unit == "us") return 1'000;
  if (unit == "ms") return 1'000'000;
  if (unit == "s") return 1'000'000'000;
  if (unit == "m") return 60'000'000'000;
  if (unit == "h") return 3'600'000'000'000;
  return std::nullopt;
}

// One number of a duration, such as the "1.5" of "1.5h": Whole and Fraction / Scale of a unit.
struct DurationNumber {
  support::Magnitude Whole;
  uint64_t Fraction = 0;
  uint64_t Scale = 1;
  size_t Length = 0;  // the characters read
  bool HasDigits = false;
};

DurationNumber readDurationNumber(std::string_view text) {
  // Digits beyond 10^-18 of a unit are far below a nanosecond and are dropped.
  constexpr size_t kFractionDigits = 18;
  DurationNumber number;
  size_t i = support::readDigitRun(text, 10, number.Whole);
  number.HasDigits = i > 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    support::Magnitude fraction;
    size_t kept = support::readDigitRun(text.substr(i, kFractionDigits), 10, fraction);
    number.Fraction = fraction.Value;
    for (size_t k = 0; k < kept; ++k) number.Scale *= 10;
    size_t end = i + kept;
    while (end < text.size() && isDigit(text[end])) ++end;
    number.HasDigits = number.HasDigits || end > i;
    i = end;
  }
  number.Length = i;
  return number;
}

// Parses a sequence of decimal numbers with units, such as 1m30s or 1.5s, into nanoseconds.
// A bare "0" is accepted too, since "no limit" is commonly written that way.
Result<int64_t> parseDuration(std::string_view text, const Shown& shown) {
  __extension__ using Int128 = __int128;
  auto invalid = [&] { return Error("time: invalid duration " + support::quote(shown(text))); };
  if (text == "0") return 0;
  if (text.empty()) return invalid();
  Int128 total = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    DurationNumber number = readDurationNumber(rest);
    auto whole = support::integerValue<int64_t>(number.Whole, false);
    if (!whole || !number.HasDigits) return invalid();
    size_t unitEnd = number.Length;
    while (unitEnd < rest.size() && rest[unitEnd] != '.' && !isDigit(rest[unitEnd])) ++unitEnd;
    std::string_view unit = rest.substr(number.Length, unitEnd - number.Length);
    if (unit.empty()) {
      return Error("time: missing unit in duration " + support::quote(shown(text)));
    }
    auto unitNs = unitNanoseconds(unit);
    if (!unitNs) {
      return Error(fmt::format("time: unknown unit {} in duration {}", support::quote(shown(unit)),
                               support::quote(shown(text))));
    }
    total += Int128(*whole) * *unitNs + Int128(number.Fraction) * *unitNs / number.Scale;
    if (total > std::numeric_limits<int64_t>::max()) return invalid();
    rest.remove_prefix(unitEnd);
  }
  return static_cast<int64_t>(total);
}

// One "+" may lead, then a "-". Digits too many for 64 bits are out of range even where what
// follows them makes the text no integer.
Result<int64_t> parseInteger(std::string_view text, const Shown& shown) {
  std::string_view digits = text;
  bool plus = digits.starts_with('+');
  if (plus) digits.remove_prefix(1);
  bool negative = digits.starts_with('-');
  if (negative) digits.remove_prefix(1);
  support::Magnitude magnitude;
  size_t count = support::readDigitRun(digits, 10, magnitude);
  if (count > 0) {
    auto value = support::integerValue<int64_t>(magnitude, negative);
    if (!value) return Error("integer out of range " + support::quote(shown(text)));
    if (count == digits.size() && !(plus && negative)) return *value;
  }
  return Error("invalid integer " + support::quote(shown(text)));
}

std::vector<std::string> splitList(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  for (;;) {
    size_t end = text.find(separator);
    pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

// Sets `key` to `value`, replacing an earlier value of the same key where it stood.
void setInPlace(std::vector<std::pair<std::string, std::string>>& pairs, std::string key,
                std::string value) {
  for (auto& [existing, old] : pairs) {
    if (existing == key) {
      old = std::move(value);
      return;
    }
  }
  pairs.emplace_back(std::move(key), std::move(value));
}

// A decoded NUL would cut the value short where the client takes it as a C
// string (a database name "app%00_other" would log in to "app").
bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Error nulError() { return Error("a NUL byte (%00) cannot be sent"); }

constexpr int64_t kMaxTimeoutSeconds = std::numeric_limits<int32_t>::max() / 1000;

Result<Location> parseLocation(std::string_view raw, const Shown& shown) {
  auto name = decodeValue(raw, shown);
  if (!name) return name.error();
  if (name->empty() || *name == "UTC") return Location::utc();
  if (*name == "Local") return Location::local();
  if (name->find("..") != std::string::npos || name->starts_with('/') || name->starts_with('\\') ||
      hasNul(*name)) {
    return Error(std::string(kInvalidLocation));
  }
  auto location = Location::named(*name);
  if (!location && shown.touches(raw)) {
    std::string message = location.error().message();
    if (size_t at = message.rfind(*name); at != std::string::npos) {
      message.replace(at, name->size(), shownDecoded(raw, shown));
    }
    return Error(message);
  }
  return location;
}

// Names given to tls and serverPubKey; they are looked up only after the whole string
// was read, and this tool registers none, so a name that survives fails there.
struct PendingNames {
  std::optional<std::string> TlsConfig;
  std::optional<std::string> ServerPubKey;
};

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

struct KeySpec {
  std::string_view Key;
  KeyAction Action;
  bool ConnectionSettings::*Flag = nullptr;         // for Flag
  int64_t ConnectionSettings::*Duration = nullptr;  // for Timeout
};

constexpr KeySpec kKeys[] = {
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

const KeySpec* findKey(std::string_view key) {
  for (const KeySpec& spec : kKeys) {
    if (spec.Key == key) return &spec;
  }
  return nullptr;
}

Status setFlag(bool& flag, std::string_view value, const Shown& shown) {
  auto parsed = parseBool(value, shown);
  if (!parsed) return parsed.error();
  flag = *parsed;
  return support::ok();
}

Status setTimeout(int64_t& timeoutNs, std::string_view key, std::string_view value,
                  const Shown& shown) {
  auto parsed = parseDuration(value, shown);
  if (!parsed) return parsed.error();
  // The client holds a time-out in milliseconds in 32 signed bits, rounded up
  // to whole seconds; a longer one would wrap into a short or no limit.
  if (*parsed > kMaxTimeoutSeconds * 1'000'000'000) {
    return Error(fmt::format("invalid {} value {}: longer than the client can hold ({}s at most)",
                             key, shown(value), kMaxTimeoutSeconds));
  }
  timeoutNs = *parsed;
  return support::ok();
}

Status setTls(ConnectionSettings& settings, PendingNames& pending, std::string_view value,
              const Shown& shown) {
  pending.TlsConfig.reset();
  if (auto on = boolValue(value)) {
    settings.Tls = *on ? TlsMode::Verify : TlsMode::Off;
    return support::ok();
  }
  std::string lowered(value);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lowered == "skip-verify") {
    settings.Tls = TlsMode::SkipVerify;
  } else if (lowered == "preferred") {
    settings.Tls = TlsMode::Preferred;
  } else {
    auto name = decodeValue(value, shown);
    if (!name) return Error::wrap("invalid value for TLS config name", name.error());
    // Kept for its message alone: no configuration is registered.
    pending.TlsConfig = shownDecoded(value, shown);
  }
  return support::ok();
}

Status setConnectionAttributes(ConnectionSettings& settings, std::string_view value,
                               const Shown& shown) {
  auto decoded = decodeValue(value, shown);
  if (!decoded) return Error::wrap("invalid connectionAttributes value", decoded.error());
  if (hasNul(*decoded)) return Error::wrap("invalid connectionAttributes value", nulError());
  settings.ConnectionAttributes.clear();
  for (const std::string& pair : splitList(*decoded, ',')) {
    size_t colon = pair.find(':');
    if (colon == std::string::npos) continue;
    setInPlace(settings.ConnectionAttributes, pair.substr(0, colon), pair.substr(colon + 1));
  }
  return support::ok();
}

Status setSessionVariable(ConnectionSettings& settings, std::string_view key,
                          std::string_view value, const Shown& shown) {
  auto decoded = decodeValue(value, shown);
  if (!decoded) return decoded.error();
  if (hasNul(*decoded)) {
    return Error::wrap(fmt::format("invalid value for session variable {}", shown(key)),
                       nulError());
  }
  setInPlace(settings.SessionVariables, std::string(key), std::move(*decoded));
  return support::ok();
}

Status applyParameter(ConnectionSettings& settings, PendingNames& pending, std::string_view key,
                      std::string_view value, const Shown& shown) {
  const KeySpec* spec = findKey(key);
  if (spec == nullptr) return setSessionVariable(settings, key, value, shown);
  switch (spec->Action) {
    case KeyAction::Flag:
      return setFlag(settings.*spec->Flag, value, shown);
    case KeyAction::Timeout:
      return setTimeout(settings.*spec->Duration, key, value, shown);
    case KeyAction::Charset:
      settings.Charsets = splitList(value, ',');
      return support::ok();
    case KeyAction::Collation:
      settings.Collation = value;
      return support::ok();
    case KeyAction::Location: {
      auto location = parseLocation(value, shown);
      if (!location) return location.error();
      settings.Loc = *location;
      return support::ok();
    }
    case KeyAction::TimeTruncate: {
      auto parsed = parseDuration(value, shown);
      if (!parsed) {
        return Error::wrap(fmt::format("invalid timeTruncate value: {}, error", shown(value)),
                           parsed.error());
      }
      settings.TimeTruncateNs = *parsed;
      return support::ok();
    }
    case KeyAction::MaxAllowedPacket: {
      auto parsed = parseInteger(value, shown);
      if (!parsed) return parsed.error();
      settings.MaxAllowedPacket = *parsed;
      return support::ok();
    }
    case KeyAction::Tls:
      return setTls(settings, pending, value, shown);
    case KeyAction::ServerPubKey: {
      auto name = decodeValue(value, shown);
      if (!name) return Error::wrap("invalid value for server pub key name", name.error());
      pending.ServerPubKey = shownDecoded(value, shown);
      return support::ok();
    }
    case KeyAction::ConnectionAttributes:
      return setConnectionAttributes(settings, value, shown);
    case KeyAction::Strict:
      // Refused whatever its value: no setting stands behind it.
      return Error(std::string(kStrictRefused));
  }
  std::unreachable();
}

// Applies the key=value pieces of `list`, separated by "&", in order; a piece without "=" is
// ignored.
Status applyParameters(ConnectionSettings& settings, PendingNames& pending, std::string_view list,
                       const Shown& shown) {
  for (;;) {
    size_t end = list.find('&');
    std::string_view piece = list.substr(0, end);
    size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      auto status = applyParameter(settings, pending, piece.substr(0, equals),
                                   piece.substr(equals + 1), shown);
      if (!status) return status.error();
    }
    if (end == std::string_view::npos) return support::ok();
    list.remove_prefix(end + 1);
  }
}

// Returns true iff a tcp address already names a port: host:port or [host]:port.
bool hasPort(std::string_view address) {
  size_t colons = std::count(address.begin(), address.end(), ':');
  if (colons == 1) return true;
  if (!address.starts_with('[')) return false;
  size_t close = address.find(']');
  return close != std::string_view::npos && close + 1 < address.size() &&
         address[close + 1] == ':' && address.find(':', close + 2) == std::string_view::npos;
}

Status normalise(ConnectionSettings& settings, const PendingNames& pending) {
  if (settings.InterpolateParams && std::find(kUnsafeCollations.begin(), kUnsafeCollations.end(),
                                              settings.Collation) != kUnsafeCollations.end()) {
    return Error(std::string(kUnsafeCollation));
  }
  if (settings.InterpolateParams &&
      std::ranges::any_of(settings.Charsets, [](const std::string& name) {
        return isUnsafeForInterpolation(charsetNamed(name));
      })) {
    return Error(std::string(kUnsafeCharset));
  }
  if (settings.Network.empty()) settings.Network = "tcp";
  if (settings.Address.empty()) {
    if (settings.Network == "tcp") {
      settings.Address = "127.0.0.1:3306";
    } else if (settings.Network == "unix") {
      settings.Address = "/tmp/mysql.sock";
    } else {
      return Error(
          fmt::format("default addr for network '{}' unknown", printableNetwork(settings.Network)));
    }
  } else if (settings.Network == "tcp" && !hasPort(settings.Address)) {
    if (settings.Address.find(':') == std::string::npos) {
      settings.Address += ":3306";
    } else if (settings.Address.starts_with('[') && settings.Address.ends_with(']')) {
      // Already bracketed: bracketing again would make an address nothing can connect to.
      settings.Address += ":3306";
    } else {
      settings.Address = "[" + settings.Address + "]:3306";
    }
  }
  if (pending.TlsConfig) {
    return Error("invalid value / unknown config name: " + *pending.TlsConfig);
  }
  if (pending.ServerPubKey) {
    return Error("invalid value / unknown server pub key name: " + *pending.ServerPubKey);
  }
  return support::ok();
}

// The parts of the text before the database slash, as views into the connection string.
struct Head {
  std::string_view User;
  std::string_view Password;
  std::string_view NetworkPart;
};

// The last "@" ends the account, since the password may itself hold "@"; the first ":"
// ends the user name, since the password may hold ":".
Head splitHead(std::string_view head) {
  Head parts;
  size_t at = head.rfind('@');
  if (at == std::string_view::npos) {
    parts.NetworkPart = head;
    return parts;
  }
  std::string_view account = head.substr(0, at);
  parts.NetworkPart = head.substr(at + 1);
  size_t colon = account.find(':');
  parts.User = account.substr(0, colon);
  if (colon != std::string_view::npos) parts.Password = account.substr(colon + 1);
  return parts;
}

}  // namespace

Result<ConnectionSettings> parseConnectionString(std::string_view dsn) {
  ConnectionSettings settings;
  settings.Network.clear();
  settings.Address.clear();
  PendingNames pending;

  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) {
    if (!dsn.empty()) return Error(std::string(kMissingSlash));
  } else {
    Head head = splitHead(dsn.substr(0, slash));
    settings.User = head.User;
    settings.Password = head.Password;
    std::string_view network = head.NetworkPart;
    size_t open = network.find('(');
    if (open == std::string_view::npos) {
      settings.Network = network;
    } else {
      if (!network.ends_with(')')) {
        bool closed = network.find(')', open) != std::string_view::npos;
        return Error(std::string(closed ? kUnescapedParam : kMissingBrace));
      }
      settings.Network = network.substr(0, open);
      settings.Address = network.substr(open + 1, network.size() - open - 2);
    }

    std::string_view rest = dsn.substr(slash + 1);
    size_t question = rest.find('?');
    std::string_view rawDatabase = rest.substr(0, question);
    // Pieces stay views into the string, so that a message can tell which bytes may be the
    // password.
    Shown shown(dsn);
    if (question != std::string_view::npos) {
      auto status = applyParameters(settings, pending, rest.substr(question + 1), shown);
      if (!status) return status.error();
    }
    auto database = percentDecode(rawDatabase, false, shown);
    if (!database) {
      return Error::wrap("invalid dbname " + support::quote(shown(rawDatabase)), database.error());
    }
    if (hasNul(*database)) {
      return Error::wrap("invalid dbname " + support::quote(shown(rawDatabase)), nulError());
    }
    settings.Database = std::move(*database);
  }

  auto status = normalise(settings, pending);
  if (!status) return status.error();
  return settings;
}

std::optional<std::pair<size_t, size_t>> findPassword(std::string_view dsn) {
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view password = splitHead(dsn.substr(0, slash)).Password;
  if (password.empty()) return std::nullopt;
  return std::pair<size_t, size_t>(static_cast<size_t>(password.data() - dsn.data()),
                                   password.size());
}

std::string printableNetwork(std::string_view network) {
  size_t colon = network.find(':');
  if (colon == std::string_view::npos) return std::string(network);
  return std::string(network.substr(0, colon)) + ":****";
}

std::string maskPassword(std::string_view dsn) {
  std::string masked(dsn);
  if (auto range = findPassword(dsn)) masked.replace(range->first, range->second, "****");
  return masked;
}

}  // namespace db
