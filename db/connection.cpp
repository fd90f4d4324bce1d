#include "internal/connection.h"

#include <fmt/format.h>
#include <mysqld_error.h>

#include <cstdlib>
#include <string>

#include "dsn/collations.h"
#include "internal/login.h"
#include "internal/mysql_errors.h"
#include "internal/wait.h"
#include "support/ascii_case.h"
#include "support/quote.h"

namespace db {

using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kNoUser =
    "the connection string gives no user name, and the MySQL client cannot log in with an empty "
    "one";
constexpr std::string_view kClientCannotSend = "the MySQL client cannot send";

// The client library logs in as the operating-system user when given no name, and refuses an
// attribute with an empty name or value: refuse what cannot be sent as written, before any
// traffic.
Status checkSendable(const dsn::ConnectionSettings& settings) {
  if (settings.User.empty()) return Error(std::string(kNoUser));
  for (const auto& [key, value] : settings.ConnectionAttributes) {
    if (key.empty() || value.empty()) {
      return Error(fmt::format("connection attribute {} has an empty {}, which {}",
                               support::quote(fmt::format("{}:{}", key, value)),
                               key.empty() ? "name" : "value", kClientCannotSend));
    }
  }
  return support::ok();
}

// The collation the login announces in place of utf8mb4_general_ci, if any.
Result<const dsn::Collation*> loginCollation(const dsn::ConnectionSettings& settings) {
  const dsn::Collation* collation =
      settings.Collation.empty() ? nullptr : dsn::findCollation(settings.Collation);
  if (!settings.Collation.empty() && collation == nullptr && !settings.Charsets.empty()) {
    return Error(fmt::format("unknown collation: {}", support::quote(settings.Collation)));
  }
  return collation;
}

// The transport and the client's own limits. Every wait is made and bounded by db/wait, but for
// those of a TLS handshake, which the library makes itself and bounds by its connect time-out.
void applyTransportOptions(MYSQL* mysql, const dsn::ConnectionSettings& settings,
                           const Address& address) {
  unsigned int protocol = address.Socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(mysql, MYSQL_OPT_PROTOCOL, &protocol);
  unsigned int localInfile = settings.AllowAllFiles ? 1 : 0;
  mysql_optionsv(mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  my_bool yes = 1;
  mysql_optionsv(mysql, MYSQL_REPORT_DATA_TRUNCATION, &yes);
  if (settings.MaxAllowedPacket > 0) {
    unsigned long v = static_cast<unsigned long>(settings.MaxAllowedPacket);
    mysql_optionsv(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &v);
  }
  if (settings.Compress) mysql_optionsv(mysql, MYSQL_OPT_COMPRESS, nullptr);
  if (settings.AllowCleartextPasswords) {
    mysql_optionsv(mysql, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &yes);
  }
  if (settings.Tls != dsn::TlsMode::Off) {
    if (unsigned int backstop = tlsHandshakeBackstopSeconds(settings); backstop > 0) {
      mysql_optionsv(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &backstop);
    }
  }
}

// Login methods the settings allow; the cleartext and old methods only on request.
std::string allowedLoginMethods(const dsn::ConnectionSettings& settings) {
  std::string methods = "caching_sha2_password,sha256_password,client_ed25519,auth_gssapi_client";
  if (settings.AllowNativePasswords) methods += ",mysql_native_password";
  if (settings.AllowCleartextPasswords) methods += ",mysql_clear_password,dialog";
  if (settings.AllowOldPasswords) methods += ",mysql_old_password";
  return methods;
}

void applyTlsMode(MYSQL* mysql, dsn::TlsMode mode) {
  my_bool yes = 1;
  switch (mode) {
    case dsn::TlsMode::Off:
      break;
    case dsn::TlsMode::Verify:
      mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
      break;
    case dsn::TlsMode::SkipVerify:
    case dsn::TlsMode::Preferred: {
      // Enforce alone encrypts when the server offers it and verifies nothing.
      my_bool no = 0;
      mysql_optionsv(mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_optionsv(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
      break;
    }
  }
}

Status applyOptions(MYSQL* mysql, const dsn::ConnectionSettings& settings, const Address& address,
                    const dsn::Collation* collation) {
  if (mysql_optionsv(mysql, MYSQL_OPT_NONBLOCK, 0) != 0) return Error("out of memory");
  applyTransportOptions(mysql, settings, address);
  mysql_optionsv(mysql, MARIADB_OPT_RESTRICTED_AUTH, allowedLoginMethods(settings).c_str());

  for (const auto& [key, value] : settings.ConnectionAttributes) {
    if (mysql_optionsv(mysql, MYSQL_OPT_CONNECT_ATTR_ADD, key.c_str(), value.c_str()) != 0) {
      return Error(fmt::format("the MySQL client refused connection attribute {}",
                               support::quote(fmt::format("{}:{}", key, value))));
    }
  }

  std::string loginCharset = collation != nullptr ? std::string(collation->Charset) : "utf8mb4";
  mysql_optionsv(mysql, MYSQL_SET_CHARSET_NAME, loginCharset.c_str());
  applyTlsMode(mysql, settings.Tls);
  return support::ok();
}

// With maxAllowedPacket 0 or less the limit is the server's, less one.
Status adoptServerPacketLimit(MYSQL* mysql, const WaitLimits& limits) {
  ASSIGN_OR_RETURN(const ResultOwner res,
                   queryStored(mysql, limits, "SELECT @@max_allowed_packet"));
  MYSQL_ROW row = mysql_fetch_row(res.get());
  unsigned long v = row != nullptr && row[0] != nullptr ? std::strtoul(row[0], nullptr, 10) : 0;
  if (v > 1) {
    v -= 1;
    mysql_optionsv(mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &v);
  }
  return support::ok();
}

// The escaping of interpolated values follows the client's character set, while the server reads
// them in the session's: one whose multi-byte characters can hold a quote or backslash byte
// (set by a session variable, or a server that ignores the login's character set) would let a
// value end its literal and run as SQL.
Status checkInterpolationCharset(MYSQL* mysql, const WaitLimits& limits) {
  ASSIGN_OR_RETURN(const ResultOwner res,
                   queryStored(mysql, limits, "SELECT @@character_set_client"));
  MYSQL_ROW row = mysql_fetch_row(res.get());
  const std::string charset =
      support::asciiLowered(row != nullptr && row[0] != nullptr ? row[0] : "");
  if (charset.empty() || dsn::isUnsafeForInterpolation(charset)) {
    return Error(
        fmt::format("interpolateParams can not be used with unsafe character sets: the session's "
                    "character_set_client is {}",
                    support::quote(charset)));
  }
  return support::ok();
}

// The statements every new connection runs after the login, in this order.
Status settleSession(MYSQL* mysql, const WaitLimits& limits,
                     const dsn::ConnectionSettings& settings, const dsn::Collation* collation) {
  if (settings.MaxAllowedPacket <= 0) {
    RETURN_IF_ERROR(adoptServerPacketLimit(mysql, limits));
  }

  if (collation != nullptr && settings.Charsets.empty() && !collation->IsDefault) {
    // The client library announces only a character set's default collation at login (a
    // collation name in its place fails the connection), so this statement stands in for the
    // announcement. A server that does not know the number keeps its defaults at login, so one
    // that does not know the collation does not fail the connection here either.
    auto st = runQuery(mysql, limits,
                       fmt::format("SET NAMES {} COLLATE {}", collation->Charset, collation->Name));
    if (!st && mysql_errno(mysql) != ER_UNKNOWN_COLLATION) return st;
  }

  if (!settings.Charsets.empty()) {
    Status last = support::ok();
    for (const std::string& cs : settings.Charsets) {
      std::string sql = "SET NAMES " + cs;
      if (!settings.Collation.empty()) sql += " COLLATE " + settings.Collation;
      last = runQuery(mysql, limits, sql);
      if (last) break;
    }
    RETURN_IF_ERROR(last);
  }

  if (!settings.SessionVariables.empty()) {
    std::string sql = "SET ";
    bool first = true;
    for (const auto& [key, value] : settings.SessionVariables) {
      if (!first) sql += ", ";
      first = false;
      sql += key;
      sql += " = ";
      sql += value;
    }
    RETURN_IF_ERROR(runQuery(mysql, limits, sql));
  }
  if (settings.InterpolateParams) return checkInterpolationCharset(mysql, limits);
  return support::ok();
}

}  // namespace

Status Connection::ensureConnected() {
  if (Mysql) return support::ok();
  const dsn::ConnectionSettings& settings = Settings;
  ASSIGN_OR_RETURN(const Address address, splitAddress(settings));
  RETURN_IF_ERROR(checkSendable(settings));
  ASSIGN_OR_RETURN(const dsn::Collation* const collation, loginCollation(settings));

  // Kept only once the session is settled: a connection that fails any step is closed.
  MysqlOwner mysql(mysql_init(nullptr), &Limits);
  if (!mysql) return Error("out of memory");
  RETURN_IF_ERROR(applyOptions(mysql.get(), settings, address, collation));
  RETURN_IF_ERROR(logIn(mysql.get(), Limits, settings, address));
  RETURN_IF_ERROR(settleSession(mysql.get(), Limits, settings, collation));
  Mysql = std::move(mysql);
  if (!Side.empty()) nameConnectionSide(Mysql.get(), Side);
  return support::ok();
}

Status runQuery(MYSQL* mysql, const WaitLimits& limits, std::string_view sql) {
  ReadMark mark(mysql);
  if (realQuery(mysql, limits, sql) != 0) return connError(mark);
  ResultOwner drained(storeResult(mysql, limits));
  return support::ok();
}

Result<ResultOwner> queryStored(MYSQL* mysql, const WaitLimits& limits, std::string_view sql) {
  ReadMark mark(mysql);
  if (realQuery(mysql, limits, sql) != 0) return connError(mark);
  ResultOwner res(storeResult(mysql, limits));
  if (!res) return connError(mark);
  return res;
}

}  // namespace db
