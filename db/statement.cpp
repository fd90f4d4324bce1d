#include "db/statement.h"

#include <string>

#include "db/literals.h"
#include "db/mysql_errors.h"
#include "db/param_binds.h"
#include "db/wait.h"

namespace db {

using support::Error;
using support::Result;
using support::Status;

Status ParamBinds::apply(MYSQL_STMT* stmt, std::span<const Param> params) {
  if (update(params) && mysql_stmt_bind_param(stmt, Binds.data()) != 0) {
    Bound = false;
    return clientStmtError(stmt);
  }
  return support::ok();
}

bool ParamBinds::update(std::span<const Param> params) {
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

Result<StatementOwner> prepareOn(MYSQL* mysql, std::string_view sql) {
  StatementOwner stmt(mysql_stmt_init(mysql));
  if (!stmt) return Error(mysql_error(mysql));
  ReadMark mark(mysql);
  if (stmtPrepare(mysql, stmt.get(), sql) != 0) {
    return stmtError(stmt.get(), mark);
  }
  return stmt;
}

struct Statement::Impl {
  Connection* Conn = nullptr;
  std::string Sql;  // kept for interpolation
  StatementOwner Stmt;
  ParamBinds Binds;

  ~Impl() { closeStatement(); }
  void closeStatement() {
    if (Stmt) stmtClose(Conn->Mysql.get(), Stmt.release());
  }

  Result<ExecResult> execute(std::span<const Param> params) {
    MYSQL* mysql = Conn->Mysql.get();
    if (!Stmt) {
      auto text = interpolate(mysql, Sql, params);
      if (!text) return text.error();
      if (auto st = runQuery(mysql, *text); !st) return st.error();
      return ExecResult{static_cast<int64_t>(mysql_affected_rows(mysql)),
                        static_cast<int64_t>(mysql_insert_id(mysql)), mysql_warning_count(mysql)};
    }
    MYSQL_STMT* stmt = Stmt.get();
    if (auto st = checkArgumentCount(mysql_stmt_param_count(stmt), params.size()); !st) {
      return st.error();
    }
    if (auto st = Binds.apply(stmt, params); !st) return st.error();
    ReadMark mark(mysql);
    if (stmtExecute(mysql, stmt) != 0) return stmtError(stmt, mark);
    return ExecResult{static_cast<int64_t>(mysql_stmt_affected_rows(stmt)),
                      static_cast<int64_t>(mysql_stmt_insert_id(stmt)),
                      static_cast<unsigned>(mysql_stmt_warning_count(stmt))};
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
  if (impl_) impl_->closeStatement();
}

Result<Statement> prepareStatement(Connection& connection, std::string_view sql) {
  auto impl = std::make_unique<Statement::Impl>();
  impl->Conn = &connection;
  if (connection.Settings.InterpolateParams) {
    impl->Sql = sql;
  } else {
    auto stmt = prepareOn(connection.Mysql.get(), sql);
    if (!stmt) return stmt.error();
    impl->Stmt = std::move(*stmt);
  }
  return Statement(std::move(impl));
}

}  // namespace db
