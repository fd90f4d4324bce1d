/*
 * Prepares statements and runs them for their counts and insert id. With InterpolateParams,
 * prepareStatement only keeps the SQL and each execute sends it with literals; otherwise the
 * server prepares it once and each execute binds new values. Impl::execute picks the way by
 * whether Stmt holds a handle. The connection must outlive the statement, which uses it to execute
 * and to close.
 */
#include "db/statement.h"

#include <string>

#include "internal/literals.h"
#include "internal/mysql_errors.h"
#include "internal/param_binds.h"
#include "internal/statement_impl.h"
#include "internal/wait.h"

namespace db {

using support::Error;
using support::Result;
using support::Status;

namespace release {
void statement(MYSQL_STMT* s, const Connection* connection) {
  if (connection == nullptr) {
    mysql_stmt_close(s);
    return;
  }
  stmtClose(connection->Mysql.get(), connection->Limits, s);
}
}  // namespace release

Result<StatementOwner> prepareOn(const Connection& connection, std::string_view sql) {
  MYSQL* mysql = connection.Mysql.get();
  // Owned before the prepare, so a failed prepare still closes the handle. If init fails there is
  // no handle to ask, and the error comes from the connection.
  StatementOwner stmt(mysql_stmt_init(mysql), &connection);
  if (!stmt) return Error(mysql_error(mysql));
  ReadMark mark(mysql);
  if (stmtPrepare(mysql, connection.Limits, stmt.get(), sql) != 0) {
    return stmtError(stmt.get(), mark);
  }
  return stmt;
}

struct Statement::Impl {
  Connection* Conn = nullptr;
  std::string Sql;  // kept for interpolation
  StatementOwner Stmt;
  ParamBinds Binds;

  // Members are destroyed in reverse order, which would end Binds before Stmt. Closing here ends
  // the statement while the buffers bound to it still exist.
  ~Impl() { closeStatement(); }
  void closeStatement() { Stmt.reset(); }

  Result<ExecResult> execute(std::span<const values::Param> params) {
    MYSQL* mysql = Conn->Mysql.get();
    if (!Stmt) {
      ASSIGN_OR_RETURN(const std::string text, withLiterals(mysql, Sql, params));
      RETURN_IF_ERROR(runQuery(mysql, Conn->Limits, text));
      // These counts belong to the connection's last command, so they are read before anything
      // else is sent on it.
      return ExecResult{static_cast<int64_t>(mysql_affected_rows(mysql)),
                        static_cast<int64_t>(mysql_insert_id(mysql)), mysql_warning_count(mysql)};
    }
    MYSQL_STMT* stmt = Stmt.get();
    // Checked before binding, since the server's parameter count decides how many binds the
    // library reads.
    RETURN_IF_ERROR(checkArgumentCount(mysql_stmt_param_count(stmt), params.size()));
    RETURN_IF_ERROR(Binds.apply(stmt, params));
    ReadMark mark(mysql);
    if (stmtExecute(mysql, Conn->Limits, stmt) != 0) return stmtError(stmt, mark);
    return ExecResult{static_cast<int64_t>(mysql_stmt_affected_rows(stmt)),
                      static_cast<int64_t>(mysql_stmt_insert_id(stmt)),
                      static_cast<unsigned>(mysql_stmt_warning_count(stmt))};
  }
};

Statement::Statement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Statement::Statement(Statement&&) noexcept = default;
Statement& Statement::operator=(Statement&&) noexcept = default;
Statement::~Statement() = default;

Result<ExecResult> Statement::execute(std::span<const values::Param> params) {
  return impl_->execute(params);
}

void Statement::close() {
  if (impl_) impl_->closeStatement();
}

Result<Statement> prepareStatement(Connection& connection, std::string_view sql) {
  auto impl = std::make_unique<Statement::Impl>();
  impl->Conn = &connection;
  if (connection.Settings.InterpolateParams) {
    // Nothing is sent here, so an error in the SQL shows up at the first execute and not at
    // prepare.
    impl->Sql = sql;
  } else {
    ASSIGN_OR_RETURN(impl->Stmt, prepareOn(connection, sql));
  }
  return Statement(std::move(impl));
}

}  // namespace db
