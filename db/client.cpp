#include "db/client.h"

#include <errmsg.h>
#include <fmt/format.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "db/collations.h"
#include "db/server_probe.h"
#include "db/time_value.h"
#include "support/quote.h"

namespace db {

using support::Error;
using support::Result;
using support::Status;

namespace {

constexpr std::string_view kTlsNotOffered = "TLS requested but server does not support TLS";
constexpr std::string_view kNoUser =
    "the connection string gives no user name, and the MySQL client cannot log in with an empty "
    "one";
constexpr std::string_view kClientCannotSend = "the MySQL client cannot send";

bool inClientRange(unsigned int code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code < 6000);
}

// The numbers the client library gives its own errors. It never passes on a server's error with
// one of them: it reports such a packet as malformed.
bool isLibraryOwn(unsigned int code) { return IS_MYSQL_ERROR(code) || IS_MARIADB_ERROR(code); }

// A server error carries number and state; the client library's own errors carry its text.
Error errorFrom(unsigned int code, const char* sqlstate, const char* message, bool fromServer) {
  if (!fromServer) return Error(message);
  if (sqlstate != nullptr && sqlstate[0] != '\0' && std::strcmp(sqlstate, "00000") != 0) {
    return Error(fmt::format("Error {} ({}): {}", code, sqlstate, message));
  }
  return Error(fmt::format("Error {}: {}", code, message));
}

// What the connection had read from the server, 0 once it is closed (the client library has no
// count for a closed connection).
size_t bytesRead(MYSQL* mysql) {
  size_t bytes = 0;
  if (mysql == nullptr || mysql_get_socket(mysql) == MARIADB_INVALID_SOCKET) return 0;
  mariadb_get_infov(mysql, MARIADB_CONNECTION_BYTES_READ, &bytes);
  return bytes;
}

// Taken when a command starts, to tell later who raised its error. The client library keeps
// ranges of numbers for its errors that a server may use too (SIGNAL ... SET MYSQL_ERRNO = 2000),
// and uses only some of them. For the others the number does not tell: a server's error is a
// packet read for the command on a connection that stays open, while the library's own either
// closed the connection (a lost or broken one) or came before anything was read.
class ReadMark {
 public:
  explicit ReadMark(MYSQL* mysql) : mysql_(mysql), bytes_(bytesRead(mysql)) {}
  bool fromServer(unsigned int code) const {
    if (!inClientRange(code)) return true;
    return !isLibraryOwn(code) && bytesRead(mysql_) > bytes_;
  }
  MYSQL* mysql() const { return mysql_; }

 private:
  MYSQL* mysql_;
  size_t bytes_;
};

Error connError(const ReadMark& mark) {
  MYSQL* mysql = mark.mysql();
  unsigned int code = mysql_errno(mysql);
  return errorFrom(code, mysql_sqlstate(mysql), mysql_error(mysql), mark.fromServer(code));
}

Error stmtError(MYSQL_STMT* stmt, const ReadMark& mark) {
  unsigned int code = mysql_stmt_errno(stmt);
  return errorFrom(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), mark.fromServer(code));
}

// For calls that only the client can fail (binding, allocating).
Error clientStmtError(MYSQL_STMT* stmt) {
  unsigned int code = mysql_stmt_errno(stmt);
  return errorFrom(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), !inClientRange(code));
}

unsigned int wholeSeconds(int64_t ns) {
  // The client holds time-outs in whole seconds: round up so a limit is never shortened to none.
  int64_t s = (ns + 999'999'999) / 1'000'000'000;
  return static_cast<unsigned int>(std::min<int64_t>(s, std::numeric_limits<unsigned int>::max()));
}

bool isIntegerType(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return true;
    default:
      return false;
  }
}

bool isDateType(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_TIMESTAMP;
}

void appendDigits(std::string& out, uint64_t v, int width) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  for (int pad = width - static_cast<int>(r.ptr - buf); pad > 0; --pad) out.push_back('0');
  out.append(buf, r.ptr);
}

void appendFraction(std::string& out, unsigned long micros, unsigned int decimals) {
  if (decimals == 0 || decimals > 6) return;
  char digits[7];
  unsigned long v = micros;
  for (int i = 5; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.push_back('.');
  out.append(digits, decimals);
}

// The server's own text of a date or date-time, as the text protocol sends it.
void appendDateTimeText(std::string& out, const MYSQL_TIME& t, enum_field_types type,
                        unsigned int decimals) {
  appendDigits(out, t.year, 4);
  out.push_back('-');
  appendDigits(out, t.month, 2);
  out.push_back('-');
  appendDigits(out, t.day, 2);
  if (type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE) return;
  out.push_back(' ');
  appendDigits(out, t.hour, 2);
  out.push_back(':');
  appendDigits(out, t.minute, 2);
  out.push_back(':');
  appendDigits(out, t.second, 2);
  appendFraction(out, t.second_part, decimals);
}

void appendTimeText(std::string& out, const MYSQL_TIME& t, unsigned int decimals) {
  if (t.neg) out.push_back('-');
  appendDigits(out, static_cast<uint64_t>(t.day) * 24 + t.hour, 2);
  out.push_back(':');
  appendDigits(out, t.minute, 2);
  out.push_back(':');
  appendDigits(out, t.second, 2);
  appendFraction(out, t.second_part, decimals);
}

// Parses the text protocol's "YYYY-MM-DD[ HH:MM:SS[.ffffff]]".
bool parseDateTimeText(std::string_view s, MYSQL_TIME& t) {
  t = MYSQL_TIME{};
  auto num = [&](size_t pos, size_t len, unsigned int& out) {
    if (pos + len > s.size()) return false;
    unsigned int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + static_cast<unsigned int>(s[i] - '0');
    }
    out = v;
    return true;
  };
  if (s.size() < 10 || s[4] != '-' || s[7] != '-') return false;
  if (!num(0, 4, t.year) || !num(5, 2, t.month) || !num(8, 2, t.day)) return false;
  if (s.size() == 10) return true;
  if (s.size() < 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  if (!num(11, 2, t.hour) || !num(14, 2, t.minute) || !num(17, 2, t.second)) return false;
  if (s.size() == 19) return true;
  if (s[19] != '.' || s.size() == 20 || s.size() > 26) return false;
  unsigned int frac = 0;
  size_t digits = s.size() - 20;
  if (!num(20, digits, frac)) return false;
  for (size_t i = digits; i < 6; ++i) frac *= 10;
  t.second_part = frac;
  return true;
}

}  // namespace

struct Connection {
  ConnectionSettings Settings;
  MYSQL* Mysql = nullptr;

  ~Connection() {
    if (Mysql != nullptr) mysql_close(Mysql);
  }

  Status connect();
  Status runQuery(std::string_view sql) {
    ReadMark mark(Mysql);
    if (mysql_real_query(Mysql, sql.data(), sql.size()) != 0) return connError(mark);
    // A statement such as SET or COMMIT has no result; drain one if a server sends it.
    if (MYSQL_RES* res = mysql_store_result(Mysql)) mysql_free_result(res);
    return support::ok();
  }

  // Writes `sql` with each "?" replaced by its value as a literal.
  Result<std::string> interpolate(std::string_view sql, std::span<const Param> params);
  void appendLiteral(std::string& out, const Param& p);
};

void Connection::appendLiteral(std::string& out, const Param& p) {
  switch (p.Kind) {
    case Param::Type::Null:
      out += "NULL";
      break;
    case Param::Type::Unsigned:
      appendDigits(out, p.Unsigned, 0);
      break;
    case Param::Type::Signed:
      if (p.Signed < 0) {
        out.push_back('-');
        appendDigits(out, 0 - static_cast<uint64_t>(p.Signed), 0);
      } else {
        appendDigits(out, static_cast<uint64_t>(p.Signed), 0);
      }
      break;
    case Param::Type::Text: {
      size_t start = out.size();
      out.resize(start + 2 * p.Bytes.size() + 3);
      out[start] = '\'';
      unsigned long n =
          mysql_real_escape_string(Mysql, out.data() + start + 1, p.Bytes.data(), p.Bytes.size());
      out.resize(start + 1 + n);
      out.push_back('\'');
      break;
    }
  }
}

Result<std::string> Connection::interpolate(std::string_view sql, std::span<const Param> params) {
  size_t expected = static_cast<size_t>(std::count(sql.begin(), sql.end(), '?'));
  if (expected != params.size()) {
    return Error(fmt::format("sql: expected {} arguments, got {}", expected, params.size()));
  }
  std::string out;
  size_t bytes = sql.size();
  for (const Param& p : params) bytes += p.Kind == Param::Type::Text ? 2 * p.Bytes.size() + 3 : 21;
  out.reserve(bytes);
  size_t next = 0;
  for (char c : sql) {
    if (c == '?') {
      appendLiteral(out, params[next++]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

struct Address {
  std::string Host;
  unsigned int Port = 0;
  std::string Socket;
};

Result<Address> splitAddress(const ConnectionSettings& s) {
  Address a;
  if (s.Network == "unix") {
    a.Socket = s.Address;
    return a;
  }
  if (s.Network != "tcp") {
    return Error(fmt::format("unsupported network {}", printableNetwork(s.Network)));
  }
  std::string_view addr = s.Address;
  std::string_view host;
  std::string_view port;
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    if (close == std::string_view::npos) return Error(fmt::format("invalid address {}", s.Address));
    host = addr.substr(1, close - 1);
    std::string_view rest = addr.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') port = rest.substr(1);
  } else {
    size_t colon = addr.rfind(':');
    host = addr.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : addr.substr(colon + 1);
  }
  a.Host = host.empty() ? "127.0.0.1" : std::string(host);
  if (port.empty()) {
    a.Port = 3306;
  } else {
    unsigned int v = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), v);
    if (r.ec != std::errc() || r.ptr != port.data() + port.size() || v > 65535) {
      return Error(fmt::format("invalid port {}", support::quote(port)));
    }
    a.Port = v;
  }
  return a;
}

bool isConnected(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

// Logs in through the client library's non-blocking calls and does the waiting itself: the
// library would bound the whole login by its connect time-out and leave the login's reads
// unbounded. Here `timeout` bounds the wait until the socket is connected, and each wait to read
// or to write after that has `readTimeout` or `writeTimeout`, in whole seconds as the library
// holds them for the reads and writes after the login. Returns false when the library failed
// the login; its error is then on `mysql`.
bool connectBounded(MYSQL* mysql, const ConnectionSettings& s, const char* host,
                    const char* database, unsigned int port, const char* socket,
                    unsigned long flags) {
  using Clock = std::chrono::steady_clock;
  auto after = [](int64_t ns) { return Clock::now() + std::chrono::seconds(wholeSeconds(ns)); };
  std::optional<Clock::time_point> connectDeadline;
  if (s.TimeoutNs > 0) connectDeadline = after(s.TimeoutNs);

  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(&connected, mysql, host, s.User.c_str(), s.Password.c_str(),
                                        database, port, socket, flags);
  while (status != 0) {
    const int fd = mysql_get_socket(mysql);
    std::optional<Clock::time_point> deadline;
    if (!isConnected(fd)) {
      deadline = connectDeadline;
    } else if (int64_t ns = (status & MYSQL_WAIT_READ) != 0 ? s.ReadTimeoutNs : s.WriteTimeoutNs;
               ns > 0) {
      deadline = after(ns);
    }
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
      auto own = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql));
      deadline = deadline ? std::min(*deadline, own) : own;
    }
    pollfd p{fd, 0, 0};
    if ((status & MYSQL_WAIT_READ) != 0) p.events |= POLLIN;
    if ((status & MYSQL_WAIT_WRITE) != 0) p.events |= POLLOUT;
    if ((status & MYSQL_WAIT_EXCEPT) != 0) p.events |= POLLPRI;
    int ready = MYSQL_WAIT_TIMEOUT;  // also what a wait that cannot be made ends in
    while (fd >= 0) {
      int ms = -1;
      if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1'000'000'000));
      }
      int n = ::poll(&p, 1, ms);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        ready = 0;
        if ((p.revents & POLLIN) != 0) ready |= MYSQL_WAIT_READ;
        if ((p.revents & POLLOUT) != 0) ready |= MYSQL_WAIT_WRITE;
        if ((p.revents & POLLPRI) != 0) ready |= MYSQL_WAIT_EXCEPT;
        // The library finds the error itself once it reads or writes.
        if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
          ready |= status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        }
      }
      break;
    }
    status = mysql_real_connect_cont(&connected, mysql, ready);
  }
  return connected != nullptr;
}

}  // namespace

Status Connection::connect() {
  const ConnectionSettings& s = Settings;
  auto address = splitAddress(s);
  if (!address) return address.error();

  // The client library logs in as the operating-system user when given no name, and refuses an
  // attribute with an empty name or value: refuse what cannot be sent as written, before any
  // traffic.
  if (s.User.empty()) return Error(std::string(kNoUser));
  for (const auto& [key, value] : s.ConnectionAttributes) {
    if (key.empty() || value.empty()) {
      return Error(fmt::format("connection attribute {} has an empty {}, which {}",
                               support::quote(key + ":" + value), key.empty() ? "name" : "value",
                               kClientCannotSend));
    }
  }

  // The login announces utf8mb4_general_ci unless a known collation is given.
  const Collation* collation = s.Collation.empty() ? nullptr : findCollation(s.Collation);
  if (!s.Collation.empty() && collation == nullptr && !s.Charsets.empty()) {
    return Error(fmt::format("unknown collation: {}", support::quote(s.Collation)));
  }

  Mysql = mysql_init(nullptr);
  if (Mysql == nullptr) return Error("out of memory");
  auto fail = [&](Error e) {
    mysql_close(Mysql);
    Mysql = nullptr;
    return e;
  };
  if (mysql_optionsv(Mysql, MYSQL_OPT_NONBLOCK, 0) != 0) return fail(Error("out of memory"));

  unsigned int protocol = address->Socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(Mysql, MYSQL_OPT_PROTOCOL, &protocol);
  // No connect time-out for the library: it would bound the whole login with it (connectBounded).
  // These two bound the reads and writes after the login.
  if (s.ReadTimeoutNs > 0) {
    unsigned int v = wholeSeconds(s.ReadTimeoutNs);
    mysql_optionsv(Mysql, MYSQL_OPT_READ_TIMEOUT, &v);
  }
  if (s.WriteTimeoutNs > 0) {
    unsigned int v = wholeSeconds(s.WriteTimeoutNs);
    mysql_optionsv(Mysql, MYSQL_OPT_WRITE_TIMEOUT, &v);
  }
  unsigned int localInfile = s.AllowAllFiles ? 1 : 0;
  mysql_optionsv(Mysql, MYSQL_OPT_LOCAL_INFILE, &localInfile);
  my_bool yes = 1;
  mysql_optionsv(Mysql, MYSQL_REPORT_DATA_TRUNCATION, &yes);
  if (s.MaxAllowedPacket > 0) {
    unsigned long v = static_cast<unsigned long>(s.MaxAllowedPacket);
    mysql_optionsv(Mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &v);
  }
  if (s.Compress) mysql_optionsv(Mysql, MYSQL_OPT_COMPRESS, nullptr);
  if (s.AllowCleartextPasswords) mysql_optionsv(Mysql, MYSQL_ENABLE_CLEARTEXT_PLUGIN, &yes);

  // Login methods the settings allow; the cleartext and old methods only on request.
  std::string methods = "caching_sha2_password,sha256_password,client_ed25519,auth_gssapi_client";
  if (s.AllowNativePasswords) methods += ",mysql_native_password";
  if (s.AllowCleartextPasswords) methods += ",mysql_clear_password,dialog";
  if (s.AllowOldPasswords) methods += ",mysql_old_password";
  mysql_optionsv(Mysql, MARIADB_OPT_RESTRICTED_AUTH, methods.c_str());

  for (const auto& [key, value] : s.ConnectionAttributes) {
    if (mysql_optionsv(Mysql, MYSQL_OPT_CONNECT_ATTR_ADD, key.c_str(), value.c_str()) != 0) {
      return fail(Error(fmt::format("the MySQL client refused connection attribute {}",
                                    support::quote(key + ":" + value))));
    }
  }

  std::string loginCharset = collation != nullptr ? std::string(collation->Charset) : "utf8mb4";
  mysql_optionsv(Mysql, MYSQL_SET_CHARSET_NAME, loginCharset.c_str());

  switch (s.Tls) {
    case TlsMode::Off:
      break;
    case TlsMode::Verify:
      mysql_optionsv(Mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_optionsv(Mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
      break;
    case TlsMode::SkipVerify:
    case TlsMode::Preferred: {
      // Enforce alone encrypts when the server offers it and verifies nothing.
      my_bool no = 0;
      mysql_optionsv(Mysql, MYSQL_OPT_SSL_ENFORCE, &yes);
      mysql_optionsv(Mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &no);
      break;
    }
  }

  unsigned long flags = 0;
  if (s.ClientFoundRows) flags |= CLIENT_FOUND_ROWS;
  if (s.MultiStatements) flags |= CLIENT_MULTI_STATEMENTS;

  const bool tlsRequired = s.Tls == TlsMode::Verify || s.Tls == TlsMode::SkipVerify;
  if (s.Tls == TlsMode::SkipVerify) {
    // When verifying, the client library itself refuses a server without TLS before the login.
    // Without verification it would log in in the clear, so look at the server's greeting first.
    // (The cipher check after connecting still refuses a server that drops TLS in between; an
    // attacker who can do that could as well offer TLS with a certificate of their own.)
    auto offered =
        probeServerTls(address->Host, address->Port, address->Socket, s.TimeoutNs, s.ReadTimeoutNs);
    if (!offered) return fail(offered.error());
    if (!*offered) return fail(Error(std::string(kTlsNotOffered)));
  }

  const char* host = address->Socket.empty() ? address->Host.c_str() : nullptr;
  const char* socket = address->Socket.empty() ? nullptr : address->Socket.c_str();
  const char* database = s.Database.empty() ? nullptr : s.Database.c_str();
  ReadMark mark(Mysql);
  if (!connectBounded(Mysql, s, host, database, address->Port, socket, flags)) {
    Error e = connError(mark);
    if (mysql_errno(Mysql) == CR_SSL_CONNECTION_ERROR &&
        std::strstr(mysql_error(Mysql), "does not support") != nullptr) {
      e = Error(std::string(kTlsNotOffered));
    }
    return fail(e);
  }
  if (tlsRequired && mysql_get_ssl_cipher(Mysql) == nullptr) {
    return fail(Error(std::string(kTlsNotOffered)));
  }

  if (s.MaxAllowedPacket <= 0) {
    ReadMark mark(Mysql);
    if (mysql_real_query(Mysql, "SELECT @@max_allowed_packet", 27) != 0)
      return fail(connError(mark));
    MYSQL_RES* res = mysql_store_result(Mysql);
    if (res == nullptr) return fail(connError(mark));
    MYSQL_ROW row = mysql_fetch_row(res);
    unsigned long v = row != nullptr && row[0] != nullptr ? std::strtoul(row[0], nullptr, 10) : 0;
    mysql_free_result(res);
    if (v > 1) {
      v -= 1;
      mysql_optionsv(Mysql, MYSQL_OPT_MAX_ALLOWED_PACKET, &v);
    }
  }

  if (collation != nullptr && s.Charsets.empty() && !collation->IsDefault) {
    // The client library announces only a character set's default collation at login (a
    // collation name in its place fails the connection), so this statement stands in for the
    // announcement. A server that does not know the number keeps its defaults at login, so one
    // that does not know the collation does not fail the connection here either.
    std::string sql = fmt::format("SET NAMES {} COLLATE {}", collation->Charset, collation->Name);
    ReadMark mark(Mysql);
    if (mysql_real_query(Mysql, sql.data(), sql.size()) != 0) {
      if (mysql_errno(Mysql) != ER_UNKNOWN_COLLATION) return fail(connError(mark));
    } else if (MYSQL_RES* res = mysql_store_result(Mysql)) {
      mysql_free_result(res);
    }
  }

  if (!s.Charsets.empty()) {
    Status last = support::ok();
    for (const std::string& cs : s.Charsets) {
      std::string sql = "SET NAMES " + cs;
      if (!s.Collation.empty()) sql += " COLLATE " + s.Collation;
      last = runQuery(sql);
      if (last) break;
    }
    if (!last) return fail(last.error());
  }

  if (!s.SessionVariables.empty()) {
    std::string sql = "SET ";
    bool first = true;
    for (const auto& [key, value] : s.SessionVariables) {
      if (!first) sql += ", ";
      first = false;
      sql += key;
      sql += " = ";
      sql += value;
    }
    if (auto st = runQuery(sql); !st) return fail(st.error());
  }
  return support::ok();
}

// ---------------------------------------------------------------------------
// Rows

namespace {

// One column of the current row as the client delivered it.
struct Cell {
  enum class Type { Null, Signed, Unsigned, Float, Double, Bytes, Time };
  Type Kind = Type::Null;
  int64_t Signed = 0;
  uint64_t Unsigned = 0;
  double Double = 0;
  float Float = 0;
  std::string_view Bytes;
  // A date-time stays in the server's fields until it is read: the copy
  // writes most of them straight into their normalised text. Its zone is the
  // connection's loc.
  WallTime Wall;
};

WallTime wallTimeOf(const MYSQL_TIME& t) {
  return {static_cast<int>(t.year),
          static_cast<int>(t.month),
          static_cast<int>(t.day),
          static_cast<int>(t.hour),
          static_cast<int>(t.minute),
          static_cast<int>(t.second),
          static_cast<uint32_t>(t.second_part)};
}

struct ColumnInfo {
  std::string Name;
  enum_field_types Type;
  bool IsUnsigned;
  unsigned int Decimals;
};

Error conversion(std::string_view text, std::string_view kind, std::string_view reason) {
  return Error(fmt::format("converting {} to {}: {}", support::quote(text), kind, reason));
}

// Parses decimal digits with an optional sign into [min, max].
template <class T>
Result<T> parseInteger(std::string_view text, bool allowSign, std::string_view kind) {
  std::string_view digits = text;
  bool negative = false;
  if (allowSign && !digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return conversion(text, kind, "invalid syntax");
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return conversion(text, kind, "invalid syntax");
    unsigned d = static_cast<unsigned>(c - '0');
    if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
    magnitude = overflow ? magnitude : magnitude * 10 + d;
  }
  if (overflow) return conversion(text, kind, "value out of range");
  if constexpr (std::is_unsigned_v<T>) {
    if (magnitude > std::numeric_limits<T>::max())
      return conversion(text, kind, "value out of range");
    return static_cast<T>(magnitude);
  } else {
    uint64_t limit = static_cast<uint64_t>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return conversion(text, kind, "value out of range");
    return negative ? static_cast<T>(0 - magnitude) : static_cast<T>(magnitude);
  }
}

void appendCellText(std::string& out, const Cell& c, const Location& loc) {
  switch (c.Kind) {
    case Cell::Type::Null:
      break;
    case Cell::Type::Signed:
      if (c.Signed < 0) {
        out.push_back('-');
        appendDigits(out, 0 - static_cast<uint64_t>(c.Signed), 0);
      } else {
        appendDigits(out, static_cast<uint64_t>(c.Signed), 0);
      }
      break;
    case Cell::Type::Unsigned:
      appendDigits(out, c.Unsigned, 0);
      break;
    case Cell::Type::Float:
      appendFloatText(out, c.Float);
      break;
    case Cell::Type::Double:
      appendDoubleText(out, c.Double);
      break;
    case Cell::Type::Bytes:
      out.append(c.Bytes);
      break;
    case Cell::Type::Time:
      appendRfc3339(out, makeTimeValue(loc, c.Wall));
      break;
  }
}

template <class T>
Result<T> cellToInteger(const Cell& c, const Location& loc, bool allowSign, std::string_view kind) {
  // Integers convert directly; their text is made only for a refusal's message.
  auto refuse = [&](std::string_view reason) -> Result<T> {
    std::string text;
    appendCellText(text, c, loc);
    return conversion(text, kind, reason);
  };
  switch (c.Kind) {
    case Cell::Type::Signed:
      if constexpr (std::is_unsigned_v<T>) {
        if (c.Signed < 0) return refuse("invalid syntax");
      } else {
        if (c.Signed < std::numeric_limits<T>::min() || c.Signed > std::numeric_limits<T>::max()) {
          return refuse("value out of range");
        }
      }
      return static_cast<T>(c.Signed);
    case Cell::Type::Unsigned:
      if (c.Unsigned > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return refuse("value out of range");
      }
      return static_cast<T>(c.Unsigned);
    case Cell::Type::Bytes:
      return parseInteger<T>(c.Bytes, allowSign, kind);
    default: {
      std::string text;
      appendCellText(text, c, loc);
      return parseInteger<T>(text, allowSign, kind);
    }
  }
}

}  // namespace

struct Rows::Impl {
  Connection* Conn = nullptr;
  std::vector<ColumnInfo> Columns;
  std::vector<Cell> Cells;
  std::optional<Error> Failure;
  bool Done = false;

  // Binary protocol.
  MYSQL_STMT* Stmt = nullptr;
  std::vector<MYSQL_BIND> Binds;
  std::vector<unsigned long> Lengths;
  std::vector<my_bool> Nulls;
  std::vector<my_bool> Errors;
  std::vector<int64_t> Integers;
  std::vector<double> Doubles;
  std::vector<float> Floats;
  std::vector<MYSQL_TIME> Times;
  std::vector<std::string> Buffers;

  // Text protocol.
  MYSQL_RES* Result = nullptr;

  // Taken when the query was sent: the walk's errors are told apart by all read since.
  ReadMark Mark{nullptr};

  ~Impl() { close(); }

  void close() {
    if (Stmt != nullptr) {
      mysql_stmt_close(Stmt);
      Stmt = nullptr;
    }
    if (Result != nullptr) {
      mysql_free_result(Result);
      Result = nullptr;
    }
    Done = true;
  }

  void loadColumns(MYSQL_FIELD* fields, unsigned int count) {
    Columns.resize(count);
    Cells.resize(count);
    for (unsigned int i = 0; i < count; ++i) {
      const MYSQL_FIELD& f = fields[i];
      std::string name = f.name != nullptr ? f.name : "";
      if (Conn->Settings.ColumnsWithAlias && f.table != nullptr && f.table[0] != '\0') {
        name = std::string(f.table) + "." + name;
      }
      Columns[i] = {std::move(name), f.type, (f.flags & UNSIGNED_FLAG) != 0, f.decimals};
    }
  }

  void setupBinary(MYSQL_RES* meta) {
    unsigned int count = mysql_num_fields(meta);
    loadColumns(mysql_fetch_fields(meta), count);
    Binds.assign(count, MYSQL_BIND{});
    Lengths.assign(count, 0);
    Nulls.assign(count, 0);
    Errors.assign(count, 0);
    Integers.assign(count, 0);
    Doubles.assign(count, 0);
    Floats.assign(count, 0);
    Times.assign(count, MYSQL_TIME{});
    Buffers.assign(count, std::string());
    for (unsigned int i = 0; i < count; ++i) {
      MYSQL_BIND& b = Binds[i];
      b.length = &Lengths[i];
      b.is_null = &Nulls[i];
      b.error = &Errors[i];
      enum_field_types t = Columns[i].Type;
      if (isIntegerType(t)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &Integers[i];
        b.is_unsigned = Columns[i].IsUnsigned;
      } else if (t == MYSQL_TYPE_FLOAT) {
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &Floats[i];
      } else if (t == MYSQL_TYPE_DOUBLE) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &Doubles[i];
      } else if (isDateType(t) || t == MYSQL_TYPE_TIME) {
        b.buffer_type = t == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : t;
        b.buffer = &Times[i];
        b.buffer_length = sizeof(MYSQL_TIME);
      } else {
        Buffers[i].resize(256);
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = Buffers[i].data();
        b.buffer_length = Buffers[i].size();
      }
    }
    mysql_stmt_bind_result(Stmt, Binds.data());
  }

  void fail(Error e) {
    if (!Failure) Failure = std::move(e);
    Done = true;
  }

  bool nextBinary() {
    int rc = mysql_stmt_fetch(Stmt);
    if (rc == MYSQL_NO_DATA) {
      Done = true;
      return false;
    }
    if (rc == 1) {
      // A connection lost while rows arrive is recorded on the connection, not the statement.
      fail(mysql_stmt_errno(Stmt) != 0 ? stmtError(Stmt, Mark) : connError(Mark));
      return false;
    }
    bool rebind = false;
    for (size_t i = 0; i < Columns.size(); ++i) {
      Cell& c = Cells[i];
      if (Nulls[i]) {
        c.Kind = Cell::Type::Null;
        continue;
      }
      enum_field_types t = Columns[i].Type;
      if (isIntegerType(t)) {
        if (Columns[i].IsUnsigned) {
          c.Kind = Cell::Type::Unsigned;
          c.Unsigned = static_cast<uint64_t>(Integers[i]);
        } else {
          c.Kind = Cell::Type::Signed;
          c.Signed = Integers[i];
        }
      } else if (t == MYSQL_TYPE_FLOAT) {
        c.Kind = Cell::Type::Float;
        c.Float = Floats[i];
      } else if (t == MYSQL_TYPE_DOUBLE) {
        c.Kind = Cell::Type::Double;
        c.Double = Doubles[i];
      } else if (t == MYSQL_TYPE_TIME) {
        std::string& buf = Buffers[i];
        buf.clear();
        appendTimeText(buf, Times[i], Columns[i].Decimals);
        c.Kind = Cell::Type::Bytes;
        c.Bytes = buf;
      } else if (isDateType(t)) {
        const MYSQL_TIME& tm = Times[i];
        if (Conn->Settings.ParseTime) {
          c.Kind = Cell::Type::Time;
          c.Wall = wallTimeOf(tm);
        } else {
          std::string& buf = Buffers[i];
          buf.clear();
          appendDateTimeText(buf, tm, t, Columns[i].Decimals);
          c.Kind = Cell::Type::Bytes;
          c.Bytes = buf;
        }
      } else {
        std::string& buf = Buffers[i];
        size_t length = Lengths[i];
        if (length > buf.size()) {
          // The value did not fit: grow the buffer and fetch the rest of it.
          size_t have = buf.size();
          buf.resize(length);
          MYSQL_BIND rest{};
          unsigned long restLength = 0;
          rest.buffer_type = MYSQL_TYPE_BLOB;
          rest.buffer = buf.data() + have;
          rest.buffer_length = length - have;
          rest.length = &restLength;
          if (mysql_stmt_fetch_column(Stmt, &rest, static_cast<unsigned int>(i), have) != 0) {
            fail(mysql_stmt_errno(Stmt) != 0 ? stmtError(Stmt, Mark) : connError(Mark));
            return false;
          }
          Binds[i].buffer = buf.data();
          Binds[i].buffer_length = buf.size();
          rebind = true;
        }
        c.Kind = Cell::Type::Bytes;
        c.Bytes = std::string_view(buf.data(), length);
      }
    }
    if (rebind) mysql_stmt_bind_result(Stmt, Binds.data());
    return true;
  }

  bool nextText() {
    MYSQL_ROW row = mysql_fetch_row(Result);
    if (row == nullptr) {
      if (mysql_errno(Conn->Mysql) != 0) {
        fail(connError(Mark));
      } else {
        Done = true;
      }
      return false;
    }
    unsigned long* lengths = mysql_fetch_lengths(Result);
    for (size_t i = 0; i < Columns.size(); ++i) {
      Cell& c = Cells[i];
      if (row[i] == nullptr) {
        c.Kind = Cell::Type::Null;
        continue;
      }
      std::string_view text(row[i], lengths[i]);
      enum_field_types t = Columns[i].Type;
      if (isIntegerType(t)) {
        if (Columns[i].IsUnsigned) {
          auto v = parseInteger<uint64_t>(text, false, "uint64");
          if (!v) {
            fail(v.error());
            return false;
          }
          c.Kind = Cell::Type::Unsigned;
          c.Unsigned = *v;
        } else {
          auto v = parseInteger<int64_t>(text, true, "int64");
          if (!v) {
            fail(v.error());
            return false;
          }
          c.Kind = Cell::Type::Signed;
          c.Signed = *v;
        }
      } else if (t == MYSQL_TYPE_FLOAT) {
        c.Kind = Cell::Type::Float;
        auto r = std::from_chars(text.data(), text.data() + text.size(), c.Float);
        if (r.ec != std::errc()) {
          fail(Error(fmt::format("invalid float value {}", support::quote(text))));
          return false;
        }
      } else if (t == MYSQL_TYPE_DOUBLE) {
        c.Kind = Cell::Type::Double;
        auto r = std::from_chars(text.data(), text.data() + text.size(), c.Double);
        if (r.ec != std::errc()) {
          fail(Error(fmt::format("invalid double value {}", support::quote(text))));
          return false;
        }
      } else if (isDateType(t) && Conn->Settings.ParseTime) {
        MYSQL_TIME tm;
        if (!parseDateTimeText(text, tm)) {
          fail(Error(fmt::format("invalid time value {}", support::quote(text))));
          return false;
        }
        c.Kind = Cell::Type::Time;
        c.Wall = wallTimeOf(tm);
      } else {
        c.Kind = Cell::Type::Bytes;
        c.Bytes = text;
      }
    }
    return true;
  }

  Error scanError(size_t index, const Error& cause) const {
    return Error::wrap(fmt::format("sql: Scan error on column index {}, name {}", index,
                                   support::quote(Columns[index].Name)),
                       cause);
  }
};

Rows::Rows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

bool Rows::next() {
  if (!impl_ || impl_->Done) return false;
  return impl_->Stmt != nullptr ? impl_->nextBinary() : impl_->nextText();
}

Status Rows::err() const {
  if (impl_ && impl_->Failure) return *impl_->Failure;
  return support::ok();
}

size_t Rows::columnCount() const { return impl_ ? impl_->Columns.size() : 0; }

void Rows::close() {
  if (impl_) impl_->close();
}

Status Rows::read(size_t index, UInt64& out) {
  const Cell& c = impl_->Cells[index];
  if (c.Kind == Cell::Type::Null) {
    return impl_->scanError(index, Error("converting NULL to uint64 is unsupported"));
  }
  auto v = cellToInteger<uint64_t>(c, impl_->Conn->Settings.Loc, false, "uint64");
  if (!v) return impl_->scanError(index, v.error());
  out.Value = *v;
  return support::ok();
}

Status Rows::read(size_t index, Int64& out) {
  const Cell& c = impl_->Cells[index];
  if (c.Kind == Cell::Type::Null) {
    return impl_->scanError(index, Error("converting NULL to int is unsupported"));
  }
  auto v = cellToInteger<int64_t>(c, impl_->Conn->Settings.Loc, true, "int64");
  if (!v) return impl_->scanError(index, v.error());
  out.Value = *v;
  return support::ok();
}

Status Rows::read(size_t index, NullableInt32& out) {
  const Cell& c = impl_->Cells[index];
  if (c.Kind == Cell::Type::Null) {
    out = NullableInt32{};
    return support::ok();
  }
  auto v = cellToInteger<int32_t>(c, impl_->Conn->Settings.Loc, true, "int32");
  if (!v) return impl_->scanError(index, v.error());
  out.Value = *v;
  out.Valid = true;
  return support::ok();
}

Status Rows::read(size_t index, Text& out) {
  const Cell& c = impl_->Cells[index];
  if (c.Kind == Cell::Type::Null) {
    return impl_->scanError(index, Error("converting NULL to string is unsupported"));
  }
  out.Value.clear();
  appendCellText(out.Value, c, impl_->Conn->Settings.Loc);
  return support::ok();
}

Status Rows::readFormattedTimestamp(size_t index, Text& out) {
  const Cell& c = impl_->Cells[index];
  switch (c.Kind) {
    case Cell::Type::Null:
      return impl_->scanError(index, Error("converting NULL to string is unsupported"));
    case Cell::Type::Time:
      if (formatWallTimeInto(impl_->Conn->Settings.Loc, c.Wall, out.Value)) return support::ok();
      break;
    case Cell::Type::Bytes:
      formatTimestampInto(c.Bytes, out.Value);
      return support::ok();
    default:
      break;
  }
  out.Value.clear();
  appendCellText(out.Value, c, impl_->Conn->Settings.Loc);
  formatTimestampInto(out.Value, out.Value);
  return support::ok();
}

Status Rows::read(size_t index, NullableText& out) {
  const Cell& c = impl_->Cells[index];
  out.Value.clear();
  out.Valid = c.Kind != Cell::Type::Null;
  appendCellText(out.Value, c, impl_->Conn->Settings.Loc);
  return support::ok();
}

// ---------------------------------------------------------------------------
// Statements

namespace {

// Parameters as the client is given them. The client keeps a copy of the
// binds and reads the values through their pointers at each execute, so a row
// whose parameters keep their types and text buffers needs no new bind: only
// the lengths, NULL flags and integers change, and the server keeps the types
// it was sent with the first execute.
class ParamBinds {
 public:
  Status apply(MYSQL_STMT* stmt, std::span<const Param> params) {
    if (update(params) && mysql_stmt_bind_param(stmt, Binds.data()) != 0) {
      Bound = false;
      return clientStmtError(stmt);
    }
    return support::ok();
  }

 private:
  // Writes this row's values into the binds; returns true when the client
  // must be given the binds again (first row, or a type or buffer changed).
  bool update(std::span<const Param> params) {
    const size_t n = params.size();
    bool rebind = !Bound;
    if (!Bound) {
      Binds.assign(n, MYSQL_BIND{});
      Lengths.assign(n, 0);
      Nulls.assign(n, 0);
      Integers.assign(n, 0);
      for (size_t i = 0; i < n; ++i) {
        Binds[i].buffer_type = MYSQL_TYPE_NULL;
        Binds[i].length = &Lengths[i];
        Binds[i].is_null = &Nulls[i];
      }
      Bound = true;
    }
    auto setType = [&](MYSQL_BIND& b, enum_field_types type, void* buffer, my_bool isUnsigned) {
      if (b.buffer_type == type && b.buffer == buffer && b.is_unsigned == isUnsigned) return;
      b.buffer_type = type;
      b.buffer = buffer;
      b.is_unsigned = isUnsigned;
      rebind = true;
    };
    for (size_t i = 0; i < n; ++i) {
      const Param& p = params[i];
      MYSQL_BIND& b = Binds[i];
      // A NULL keeps the column's last type: flagging it is enough.
      Nulls[i] = p.Kind == Param::Type::Null;
      switch (p.Kind) {
        case Param::Type::Null:
          break;
        case Param::Type::Unsigned:
          Integers[i] = p.Unsigned;
          setType(b, MYSQL_TYPE_LONGLONG, &Integers[i], 1);
          break;
        case Param::Type::Signed:
          Integers[i] = static_cast<uint64_t>(p.Signed);
          setType(b, MYSQL_TYPE_LONGLONG, &Integers[i], 0);
          break;
        case Param::Type::Text:
          // The client sends a parameter without a buffer as NULL: an empty text
          // whose view holds no pointer must still go as an empty string.
          setType(b, MYSQL_TYPE_STRING,
                  const_cast<char*>(p.Bytes.data() != nullptr ? p.Bytes.data() : ""), 0);
          Lengths[i] = p.Bytes.size();
          break;
      }
    }
    return rebind && n > 0;
  }

  std::vector<MYSQL_BIND> Binds;
  std::vector<unsigned long> Lengths;
  std::vector<my_bool> Nulls;
  std::vector<uint64_t> Integers;
  bool Bound = false;
};

Result<MYSQL_STMT*> prepareOn(MYSQL* mysql, std::string_view sql) {
  MYSQL_STMT* stmt = mysql_stmt_init(mysql);
  if (stmt == nullptr) return Error(mysql_error(mysql));
  ReadMark mark(mysql);
  if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
    Error e = stmtError(stmt, mark);
    mysql_stmt_close(stmt);
    return e;
  }
  return stmt;
}

}  // namespace

struct Statement::Impl {
  Connection* Conn = nullptr;
  std::string Sql;  // kept for interpolation
  MYSQL_STMT* Stmt = nullptr;
  ParamBinds Binds;
  std::string Text;  // reused interpolated statement text

  ~Impl() { close(); }
  void close() {
    if (Stmt != nullptr) {
      mysql_stmt_close(Stmt);
      Stmt = nullptr;
    }
  }

  Result<ExecResult> execute(std::span<const Param> params) {
    if (Stmt == nullptr) {
      auto text = Conn->interpolate(Sql, params);
      if (!text) return text.error();
      ReadMark mark(Conn->Mysql);
      if (mysql_real_query(Conn->Mysql, text->data(), text->size()) != 0) return connError(mark);
      if (MYSQL_RES* res = mysql_store_result(Conn->Mysql)) mysql_free_result(res);
      return ExecResult{static_cast<int64_t>(mysql_affected_rows(Conn->Mysql)),
                        static_cast<int64_t>(mysql_insert_id(Conn->Mysql)),
                        mysql_warning_count(Conn->Mysql)};
    }
    if (params.size() != mysql_stmt_param_count(Stmt)) {
      return Error(fmt::format("sql: expected {} arguments, got {}", mysql_stmt_param_count(Stmt),
                               params.size()));
    }
    if (auto st = Binds.apply(Stmt, params); !st) return st.error();
    ReadMark mark(Conn->Mysql);
    if (mysql_stmt_execute(Stmt) != 0) return stmtError(Stmt, mark);
    return ExecResult{static_cast<int64_t>(mysql_stmt_affected_rows(Stmt)),
                      static_cast<int64_t>(mysql_stmt_insert_id(Stmt)),
                      static_cast<unsigned>(mysql_stmt_warning_count(Stmt))};
  }
};

Statement::Statement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

Result<ExecResult> Statement::execute(std::span<const Param> params) {
  return impl_->execute(params);
}

void Statement::close() {
  if (impl_) impl_->close();
}

// ---------------------------------------------------------------------------
// Transactions and handles

Result<Statement> Transaction::prepare(std::string_view sql) {
  auto impl = std::make_unique<Statement::Impl>();
  impl->Conn = connection_;
  if (connection_->Settings.InterpolateParams) {
    impl->Sql = sql;
  } else {
    auto stmt = prepareOn(connection_->Mysql, sql);
    if (!stmt) return stmt.error();
    impl->Stmt = *stmt;
  }
  return Statement(std::move(impl));
}

Result<ExecResult> Transaction::exec(std::string_view sql, std::span<const Param> params) {
  auto stmt = prepare(sql);
  if (!stmt) return stmt.error();
  return stmt->execute(params);
}

Result<Rows> Transaction::query(std::string_view sql, std::span<const Param> params) {
  auto impl = std::make_unique<Rows::Impl>();
  impl->Conn = connection_;
  MYSQL* mysql = connection_->Mysql;
  if (connection_->Settings.InterpolateParams) {
    auto text = connection_->interpolate(sql, params);
    if (!text) return text.error();
    impl->Mark = ReadMark(mysql);
    if (mysql_real_query(mysql, text->data(), text->size()) != 0) return connError(impl->Mark);
    impl->Result = mysql_use_result(mysql);
    if (impl->Result == nullptr) {
      if (mysql_errno(mysql) != 0) return connError(impl->Mark);
      impl->Done = true;  // a statement without a result set
      return Rows(std::move(impl));
    }
    impl->loadColumns(mysql_fetch_fields(impl->Result), mysql_num_fields(impl->Result));
    return Rows(std::move(impl));
  }
  auto stmt = prepareOn(mysql, sql);
  if (!stmt) return stmt.error();
  impl->Stmt = *stmt;
  if (params.size() != mysql_stmt_param_count(impl->Stmt)) {
    return Error(fmt::format("sql: expected {} arguments, got {}",
                             mysql_stmt_param_count(impl->Stmt), params.size()));
  }
  ParamBinds binds;
  if (auto st = binds.apply(impl->Stmt, params); !st) return st.error();
  impl->Mark = ReadMark(mysql);
  if (mysql_stmt_execute(impl->Stmt) != 0) return stmtError(impl->Stmt, impl->Mark);
  MYSQL_RES* meta = mysql_stmt_result_metadata(impl->Stmt);
  if (meta == nullptr) {
    impl->Done = true;
    return Rows(std::move(impl));
  }
  impl->setupBinary(meta);
  mysql_free_result(meta);
  return Rows(std::move(impl));
}

Result<std::vector<Warning>> Transaction::warnings() {
  MYSQL* mysql = connection_->Mysql;
  constexpr std::string_view kShowWarnings = "SHOW WARNINGS";
  ReadMark mark(mysql);
  if (mysql_real_query(mysql, kShowWarnings.data(), kShowWarnings.size()) != 0) {
    return connError(mark);
  }
  MYSQL_RES* res = mysql_store_result(mysql);
  if (res == nullptr) return connError(mark);
  std::vector<Warning> out;
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    if (mysql_num_fields(res) < 3) break;
    out.push_back({row[0] != nullptr ? row[0] : "",
                   row[1] != nullptr ? static_cast<unsigned>(std::strtoul(row[1], nullptr, 10)) : 0,
                   row[2] != nullptr ? row[2] : ""});
  }
  mysql_free_result(res);
  return out;
}

Status Transaction::commit() { return connection_->runQuery("COMMIT"); }
Status Transaction::rollback() { return connection_->runQuery("ROLLBACK"); }

Handle::Handle(ConnectionSettings settings) : connection_(std::make_unique<Connection>()) {
  connection_->Settings = std::move(settings);
}

Handle::~Handle() = default;

Result<std::unique_ptr<Handle>> Handle::open(std::string_view dsn) {
  auto settings = parseConnectionString(dsn);
  if (!settings) return settings.error();
  return std::unique_ptr<Handle>(new Handle(std::move(*settings)));
}

Status Handle::ping() {
  if (connection_->Mysql == nullptr) {
    if (auto st = connection_->connect(); !st) return st;
  }
  ReadMark mark(connection_->Mysql);
  if (mysql_ping(connection_->Mysql) != 0) return connError(mark);
  return support::ok();
}

Result<Transaction> Handle::begin() {
  if (connection_->Mysql == nullptr) {
    if (auto st = connection_->connect(); !st) return st.error();
  }
  if (auto st = connection_->runQuery("START TRANSACTION"); !st) return st.error();
  return Transaction(connection_.get());
}

namespace {

// Runs a query of one row; returns its values, NULL as nothing.
Result<std::vector<std::optional<std::string>>> queryOneRow(MYSQL* mysql, std::string_view sql) {
  ReadMark mark(mysql);
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) return connError(mark);
  MYSQL_RES* res = mysql_store_result(mysql);
  if (res == nullptr) return connError(mark);
  std::vector<std::optional<std::string>> values;
  if (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    for (unsigned int i = 0; i < mysql_num_fields(res); ++i) {
      if (row[i] != nullptr) {
        values.emplace_back(std::string(row[i], lengths[i]));
      } else {
        values.emplace_back();
      }
    }
  }
  mysql_free_result(res);
  return values;
}

std::string randomLockName() {
  std::random_device random;
  std::string name = "migrate-messages.";
  for (int i = 0; i < 4; ++i) name += fmt::format("{:08x}", random());
  return name;
}

bool sameName(std::string_view a, std::string_view b, bool foldCase) {
  if (!foldCase) return a == b;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

Result<std::optional<std::string>> sameDatabase(Handle& source, Handle& target) {
  MYSQL* src = source.connection_->Mysql;
  MYSQL* dst = target.connection_->Mysql;
  if (src == nullptr || dst == nullptr) return Error("not connected");
  // The name is ours alone (128 random bits, so no other holder) and needs no quoting.
  const std::string name = randomLockName();
  auto taken = queryOneRow(src, fmt::format("SELECT GET_LOCK('{}', 0), CONNECTION_ID(), "
                                            "DATABASE(), @@lower_case_table_names",
                                            name));
  if (!taken) return taken.error();
  if (taken->size() != 4 || (*taken)[0] != "1" || !(*taken)[1]) {
    return Error("the source server did not grant a user lock");
  }
  auto seen = queryOneRow(dst, fmt::format("SELECT IS_USED_LOCK('{}'), DATABASE()", name));
  auto released = queryOneRow(src, fmt::format("SELECT RELEASE_LOCK('{}')", name));
  if (!seen) return seen.error();
  if (!released) return released.error();
  if (seen->size() != 2) return Error("unexpected answer from the target server");
  const auto& sourceDatabase = (*taken)[2];
  const auto& targetDatabase = (*seen)[1];
  const bool sameServer = (*seen)[0] == (*taken)[1];
  const bool foldCase = (*taken)[3] && *(*taken)[3] != "0";
  if (sameServer && sourceDatabase && targetDatabase &&
      sameName(*sourceDatabase, *targetDatabase, foldCase)) {
    return sourceDatabase;
  }
  return std::nullopt;
}

void Handle::close() {
  if (connection_->Mysql != nullptr) {
    mysql_close(connection_->Mysql);
    connection_->Mysql = nullptr;
  }
}

}  // namespace db
