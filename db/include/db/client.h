// The client layer over MariaDB Connector/C. A Handle owns the settings of
// one connection string and, from its first ping on, exactly one connection.
// Transactions, result rows and prepared statements borrow that connection;
// nothing outside db/ sees a MariaDB type.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/rows.h"
#include "db/statement.h"
#include "dsn/connection_settings.h"
#include "support/error.h"
#include "values/value.h"

namespace db {

// One condition of SHOW WARNINGS.
struct Warning {
  std::string Level;  // "Note", "Warning" or "Error"
  unsigned Code = 0;
  std::string Message;
};

struct Connection;

// One row of a query's result, each value as its text and NULL as nothing.
using TextRow = std::vector<std::optional<std::string>>;

class Transaction {
 public:
  // Runs a query; with interpolateParams the values go into the text.
  support::Result<Rows> query(std::string_view sql, std::span<const values::Param> params);
  support::Result<ExecResult> exec(std::string_view sql, std::span<const values::Param> params);
  support::Result<Statement> prepare(std::string_view sql);
  // Returns the conditions of the connection's last statement (SHOW WARNINGS).
  support::Result<std::vector<Warning>> warnings();
  // Fails with Error::Code::CommitRefused when the server answered with an error: the commit
  // did not happen. A commit whose answer was lost, which may have, fails otherwise.
  support::Status commit();
  support::Status rollback();

  // Borrows `connection`, which must outlive the transaction.
  explicit Transaction(Connection* connection);
  Transaction(Transaction&&) noexcept = default;
  Transaction& operator=(Transaction&&) noexcept = default;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

 private:
  Connection* connection_;
};

class Handle {
 public:
  friend support::Result<std::optional<std::string>> sameDatabase(Handle& source, Handle& target);

  // Parses `dsn`; makes no connection.
  static support::Result<std::unique_ptr<Handle>> fromConnectionString(std::string_view dsn);
  ~Handle();

  // Makes the connection on first use, applying every setting, then pings.
  support::Status ping();
  // Runs a query on the handle's pinged connection outside any transaction and
  // returns its whole result, for the read-only checks made before a run.
  support::Result<std::vector<TextRow>> queryText(std::string_view sql);
  // As queryText, but a query the server refuses for a privilege the account
  // lacks, or for a table it does not have, is no error: the answer says
  // which, so a check can say what it could not read.
  struct Inspection {
    enum class Unread { No, Denied, NoSuchTable };
    Unread Why = Unread::No;
    std::vector<TextRow> Rows;  // empty unless Why is No
  };
  support::Result<Inspection> queryTextIfAvailable(std::string_view sql);
  // Returns "user@address/database" ("user@unix(path)/database" over a socket), the side as a
  // log may name it: never the password.
  std::string describe() const;
  // From now on a lost or timed-out connection's error ends in "(`side` address)", so that a
  // failure in a step that uses both servers says which one was lost.
  void nameSide(std::string_view side);
  // Returns "`side` address" as nameSide set it; empty before.
  const std::string& side() const;
  // How the handle's connection string reads rows: date-times as time values
  // (parseTime), rows in the text protocol (interpolateParams).
  bool parsesTime() const;
  bool readsText() const;
  // Sends START TRANSACTION on the handle's connection.
  support::Result<Transaction> begin();
  // Sends SET TRANSACTION ISOLATION LEVEL READ COMMITTED, then START TRANSACTION: that one
  // transaction reads committed whatever the session's level, and its locking reads and
  // deletions lock the rows they find, never the gaps between them.
  support::Result<Transaction> beginReadCommitted();
  void close();

 private:
  explicit Handle(dsn::ConnectionSettings settings);
  std::unique_ptr<Connection> connection_;
};

// Returns the database's name when both handles' connections reach the same
// database of one server, and nothing when they do not. A user lock with a
// random name taken on the source's connection is looked for from the
// target's: lock names live in one server's memory, so the target sees it
// held by the source's connection id exactly when both reach that server,
// whatever their addresses say. Writes no data; releases the lock at once.
support::Result<std::optional<std::string>> sameDatabase(Handle& source, Handle& target);

}  // namespace db
