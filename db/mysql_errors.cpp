#include "internal/mysql_errors.h"

#include <errmsg.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "internal/wait.h"

namespace db {

using support::Error;

namespace {

bool inClientRange(unsigned int code) {
  return (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) || (code >= 5000 && code < 6000);
}

// The numbers the client library gives its own errors. It never passes on a server's error with
// one of them: it reports such a packet as malformed.
bool isLibraryOwn(unsigned int code) { return IS_MYSQL_ERROR(code) || IS_MARIADB_ERROR(code); }

// What the connection had read from the server, 0 once it is closed (the client library has no
// count for a closed connection).
size_t bytesRead(MYSQL* mysql) {
  size_t bytes = 0;
  if (mysql == nullptr || mysql_get_socket(mysql) == MARIADB_INVALID_SOCKET) return 0;
  mariadb_get_infov(mysql, MARIADB_CONNECTION_BYTES_READ, &bytes);
  return bytes;
}

}  // namespace

Error errorFrom(unsigned int code, const char* sqlstate, const char* message, bool fromServer) {
  if (!fromServer) return Error(message);
  if (sqlstate != nullptr && sqlstate[0] != '\0' && std::strcmp(sqlstate, "00000") != 0) {
    return Error(fmt::format("Error {} ({}): {}", code, sqlstate, message));
  }
  return Error(fmt::format("Error {}: {}", code, message));
}

ReadMark::ReadMark(MYSQL* mysql) : mysql_(mysql), bytes_(bytesRead(mysql)) {}

bool ReadMark::fromServer(unsigned int code) const {
  if (!inClientRange(code)) return true;
  return !isLibraryOwn(code) && bytesRead(mysql_) > bytes_;
}

namespace {

constexpr char kSideKey[] = "migrate-messages.side";

// The client library's words for a TLS read or write that outlived its limit.
Error tlsTimeout() {
  return Error(fmt::format("TLS/SSL error: {} ({})", std::strerror(ETIMEDOUT), ETIMEDOUT));
}

// The library's own errors for a connection that broke or outlived a limit.
bool isConnectionLoss(unsigned int code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST ||
         code == CR_SERVER_LOST_EXTENDED || code == CR_ERR_NET_READ || code == CR_ERR_NET_WRITE;
}

// A step reads on the source while it writes on the target, so "Lost connection" alone would
// not say which server went.
Error withSide(MYSQL* mysql, Error error) {
  void* side = nullptr;
  if (mysql_get_optionv(mysql, MARIADB_OPT_USERDATA, const_cast<char*>(kSideKey), &side) != 0 ||
      side == nullptr) {
    return error;
  }
  return Error(fmt::format("{} ({})", error.message(), static_cast<const char*>(side)));
}

// The error numbered `code` that `fromServer` tells the origin of, with its side when the
// library raised it for a lost connection.
Error libraryOrServerError(MYSQL* mysql, unsigned int code, const char* sqlstate,
                           const char* message, bool fromServer) {
  Error error = errorFrom(code, sqlstate, message, fromServer);
  if (fromServer || !isConnectionLoss(code)) return error;
  return withSide(mysql, std::move(error));
}

}  // namespace

void nameConnectionSide(MYSQL* mysql, const std::string& side) {
  mysql_optionsv(mysql, MARIADB_OPT_USERDATA, kSideKey,
                 static_cast<void*>(const_cast<char*>(side.c_str())));
}

Error connError(const ReadMark& mark) {
  MYSQL* mysql = mark.mysql();
  if (timedOutOverTls(mysql)) return withSide(mysql, tlsTimeout());
  unsigned int code = mysql_errno(mysql);
  return libraryOrServerError(mysql, code, mysql_sqlstate(mysql), mysql_error(mysql),
                              mark.fromServer(code));
}

Error stmtError(MYSQL_STMT* stmt, const ReadMark& mark) {
  if (timedOutOverTls(mark.mysql())) return withSide(mark.mysql(), tlsTimeout());
  unsigned int code = mysql_stmt_errno(stmt);
  return libraryOrServerError(mark.mysql(), code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt),
                              mark.fromServer(code));
}

Error clientStmtError(MYSQL_STMT* stmt) {
  unsigned int code = mysql_stmt_errno(stmt);
  return errorFrom(code, mysql_stmt_sqlstate(stmt), mysql_stmt_error(stmt), !inClientRange(code));
}

support::Status checkArgumentCount(size_t expected, size_t got) {
  if (expected == got) return support::ok();
  return Error(fmt::format("sql: expected {} arguments, got {}", expected, got));
}

}  // namespace db
