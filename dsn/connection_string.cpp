#include "dsn/connection_string.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "dsn/address.h"
#include "dsn/collations.h"
#include "internal/parameters.h"
#include "internal/value_forms.h"
#include "support/ascii_case.h"
#include "support/quote.h"

namespace dsn {
namespace {

using support::Error;
using support::Result;
using support::Status;

constexpr std::string_view kMissingSlash =
    "invalid DSN: missing the slash separating the database name";
constexpr std::string_view kUnescapedParam = "invalid DSN: did you forget to escape a param value?";
constexpr std::string_view kMissingBrace =
    "invalid DSN: network address not terminated (missing closing brace)";
constexpr std::string_view kUnsafeCollation =
    "invalid DSN: interpolateParams can not be used with unsafe collations";
constexpr std::string_view kUnsafeCharset =
    "invalid DSN: interpolateParams can not be used with unsafe character sets";

// Collations whose multi-byte characters can hide a quote from client-side interpolation.
constexpr std::array<std::string_view, 12> kUnsafeCollations = {
    "big5_chinese_ci",    "big5_bin",    "cp932_japanese_ci",      "cp932_bin",      "gb2312_bin",
    "gb18030_chinese_ci", "gb18030_bin", "gb18030_unicode_520_ci", "gbk_chinese_ci", "gbk_bin",
    "sjis_japanese_ci",   "sjis_bin",
};

// The character set a "SET NAMES" of `name` selects, in lower case: the server reads the name
// without regard to case, in quotes and with blanks around it.
std::string charsetNamed(std::string_view name) {
  // Skips leading blanks and quotes, then copies up to the first character outside a-z, 0-9 and
  // "_": " `GBK`" gives "gbk". With nothing but blanks and quotes, start is npos, the loop does
  // not run and the result is empty.
  size_t start = name.find_first_not_of(" \t\r\n\f\v'\"`");
  std::string charset;
  for (size_t i = start; i < name.size(); ++i) {
    char c = support::asciiLower(name[i]);
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) break;
    charset.push_back(c);
  }
  return charset;
}

// Returns the port of a network text written as "host:port" with a host that has a dot or
// brackets, or "localhost": an address whose "tcp(" was left out. Anything else ("root:secret",
// an account whose "@" was forgotten) may hold a password after its colon.
std::optional<std::string_view> addressPort(std::string_view network) {
  size_t colon = network.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = network.substr(0, colon);
  std::string_view port = network.substr(colon + 1);
  const bool hostLike = host == "localhost" || host.find('.') != std::string_view::npos ||
                        (host.starts_with('[') && host.ends_with(']'));
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
  if (!hostLike || !digits) return std::nullopt;
  // A colon belongs only inside brackets: "root:pw127.0.0.1" is an account whose "@" was lost.
  const bool bracketed = host.size() >= 2 && host.starts_with('[') && host.ends_with(']');
  const std::string_view name = bracketed ? host.substr(1, host.size() - 2) : host;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '-' || (bracketed && c == ':');
    if (!allowed) return std::nullopt;
  }
  return port;
}

// The refusal of a network that is neither tcp nor unix and names no address. An address written
// without "tcp(...)", or a URL ("mysql://user:password@host:port/db"), is shown in full with how
// to write it; any other text is shown with what follows its colon masked.
std::string unknownNetwork(const ConnectionSettings& settings) {
  const std::string_view network = settings.Network;
  // The URL's scheme reads as the user and "//..." as the password.
  const bool url = settings.Password.starts_with("//") && !settings.User.empty() &&
                   std::ranges::all_of(settings.User, [](char c) {
                     return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+';
                   });
  const bool address = addressPort(network).has_value();
  const std::string shown = address ? std::string(network) : printableNetwork(network);
  std::string message = fmt::format("default addr for network '{}' unknown", shown);
  if (url) {
    return message + fmt::format(
                         ": a URL is not a connection string; write "
                         "user:password@tcp({})/database",
                         address ? shown : std::string("host:port"));
  }
  if (address) return message + fmt::format(": write the address as tcp({})", shown);
  return message;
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
      return Error(unknownNetwork(settings));
    }
  } else if (settings.Network == "tcp" && !hasPort(settings.Address)) {
    // An address already bracketed takes only the port: bracketing it again would make an
    // address nothing can connect to.
    if (settings.Address.find(':') == std::string::npos ||
        (settings.Address.starts_with('[') && settings.Address.ends_with(']'))) {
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
  // findPassword computes an offset from the Password view, so these must keep pointing into the
  // caller's text and must not outlive it.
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
  // Without a colon this is substr(0, npos), the whole account, and the password stays empty.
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
      RETURN_IF_ERROR(applyParameters(settings, pending, rest.substr(question + 1), shown));
    }
    ASSIGN_OR_RETURN_WRAPPED(std::string database,
                             "invalid dbname " + support::quote(shown(rawDatabase)),
                             percentDecode(rawDatabase, false, shown));
    if (hasNul(database)) {
      return Error::wrap("invalid dbname " + support::quote(shown(rawDatabase)), nulError());
    }
    settings.Database = std::move(database);
  }

  RETURN_IF_ERROR(normalise(settings, pending));
  return settings;
}

std::optional<std::pair<size_t, size_t>> findPassword(std::string_view dsn) {
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view password = splitHead(dsn.substr(0, slash)).Password;
  if (password.empty()) return std::nullopt;
  // Valid because the password is a view into dsn: the distance between the two pointers is its
  // offset.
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
  // The offsets were found in dsn but fit the copy, which holds the same bytes.
  if (auto range = findPassword(dsn)) masked.replace(range->first, range->second, "****");
  return masked;
}

}  // namespace dsn
