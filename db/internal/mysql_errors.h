// How the client library's failures become Errors: a server's error carries
// its number and state, the library's own carries its text. Private to db/.
#pragma once

#include <mysql.h>

#include <cstddef>
#include <string>

#include "support/error.h"

namespace db {

support::Error errorFrom(unsigned int code, const char* sqlstate, const char* message,
                         bool fromServer);

// Taken when a command starts, to tell later who raised its error. The client library keeps
// ranges of numbers for its errors that a server may use too (SIGNAL ... SET MYSQL_ERRNO = 2000),
// and uses only some of them. For the others the number does not tell: a server's error is a
// packet read for the command on a connection that stays open, while the library's own either
// closed the connection (a lost or broken one) or came before anything was read.
class ReadMark {
 public:
  explicit ReadMark(MYSQL* mysql);
  // Returns true iff an error numbered `code`, raised since the mark, came from the server.
  bool fromServer(unsigned int code) const;
  MYSQL* mysql() const { return mysql_; }

 private:
  MYSQL* mysql_;
  size_t bytes_;
};

// Names `side` (kept by the caller for the connection's life) in the errors of `mysql` that
// say the connection was lost, gone or timed out.
void nameConnectionSide(MYSQL* mysql, const std::string& side);

// The error on the connection of `mark`.
support::Error connError(const ReadMark& mark);
// The error on `stmt`, a statement of the connection of `mark`.
support::Error stmtError(MYSQL_STMT* stmt, const ReadMark& mark);
// The error on `stmt` after a call that only the client can fail (binding, allocating).
support::Error clientStmtError(MYSQL_STMT* stmt);

// Fails with "sql: expected N arguments, got M" unless a statement of `expected`
// placeholders is given `got` values.
support::Status checkArgumentCount(size_t expected, size_t got);

}  // namespace db
