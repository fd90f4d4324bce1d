#include "db/client.h"

#include <fmt/format.h>
#include <mysql.h>

#include <cstdlib>
#include <random>

#include "dsn/connection_string.h"
#include "internal/connection.h"
#include "internal/mysql_errors.h"
#include "internal/rows_impl.h"
#include "internal/statement_impl.h"
#include "internal/wait.h"
#include "support/ascii_case.h"

namespace db {

using support::Error;
using support::Result;
using support::Status;

Transaction::Transaction(Connection* connection) : connection_(connection) {}

Result<Statement> Transaction::prepare(std::string_view sql) {
  return prepareStatement(*connection_, sql);
}

Result<ExecResult> Transaction::exec(std::string_view sql, std::span<const values::Param> params) {
  ASSIGN_OR_RETURN(Statement stmt, prepare(sql));
  return stmt.execute(params);
}

Result<Rows> Transaction::query(std::string_view sql, std::span<const values::Param> params) {
  return openRows(*connection_, sql, params);
}

Result<std::vector<Warning>> Transaction::warnings() {
  ASSIGN_OR_RETURN(const ResultOwner res,
                   queryStored(connection_->Mysql.get(), connection_->Limits, "SHOW WARNINGS"));
  std::vector<Warning> out;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    if (mysql_num_fields(res.get()) < 3) break;
    out.push_back({row[0] != nullptr ? row[0] : "",
                   row[1] != nullptr ? static_cast<unsigned>(std::strtoul(row[1], nullptr, 10)) : 0,
                   row[2] != nullptr ? row[2] : ""});
  }
  return out;
}

Status Transaction::commit() {
  MYSQL* mysql = connection_->Mysql.get();
  ReadMark mark(mysql);
  auto st = runQuery(mysql, connection_->Limits, "COMMIT");
  if (!st && !timedOutOverTls(mysql) && mark.fromServer(mysql_errno(mysql))) {
    return Error(st.error().message(), Error::Code::CommitRefused);
  }
  return st;
}
Status Transaction::rollback() {
  return runQuery(connection_->Mysql.get(), connection_->Limits, "ROLLBACK");
}

Handle::Handle(dsn::ConnectionSettings settings)
    : connection_(std::make_unique<Connection>(std::move(settings))) {}

// Defined here because the header only forward-declares Connection, and unique_ptr needs the
// complete type to delete it.
Handle::~Handle() = default;

Result<std::unique_ptr<Handle>> Handle::fromConnectionString(std::string_view dsn) {
  ASSIGN_OR_RETURN(dsn::ConnectionSettings settings, dsn::parseConnectionString(dsn));
  return std::unique_ptr<Handle>(new Handle(std::move(settings)));
}

bool Handle::parsesTime() const { return connection_->Settings.ParseTime; }
bool Handle::readsText() const { return connection_->Settings.InterpolateParams; }

Status Handle::ping() {
  RETURN_IF_ERROR(connection_->ensureConnected());
  MYSQL* mysql = connection_->Mysql.get();
  ReadMark mark(mysql);
  if (pingServer(mysql, connection_->Limits) != 0) return connError(mark);
  return support::ok();
}

Result<Transaction> Handle::begin() {
  RETURN_IF_ERROR(connection_->ensureConnected());
  RETURN_IF_ERROR(runQuery(connection_->Mysql.get(), connection_->Limits, "START TRANSACTION"));
  return Transaction(connection_.get());
}

Result<Transaction> Handle::beginReadCommitted() {
  RETURN_IF_ERROR(connection_->ensureConnected());
  RETURN_IF_ERROR(runQuery(connection_->Mysql.get(), connection_->Limits,
                           "SET TRANSACTION ISOLATION LEVEL READ COMMITTED"));
  RETURN_IF_ERROR(runQuery(connection_->Mysql.get(), connection_->Limits, "START TRANSACTION"));
  return Transaction(connection_.get());
}

// The settings stay, so a later ping() or begin() connects again, in a new session.
void Handle::close() { connection_->Mysql.reset(); }

std::string Handle::describe() const {
  const dsn::ConnectionSettings& settings = connection_->Settings;
  // A socket's path would run into the database's name: written as the string writes it.
  if (settings.Network == "unix") {
    return settings.User + "@unix(" + settings.Address + ")/" + settings.Database;
  }
  return settings.User + "@" + settings.Address + "/" + settings.Database;
}

const std::string& Handle::side() const { return connection_->Side; }

void Handle::nameSide(std::string_view side) {
  connection_->Side = fmt::format("{} {}", side, connection_->Settings.Address);
  if (connection_->Mysql) nameConnectionSide(connection_->Mysql.get(), connection_->Side);
}

namespace {

// Runs a query; returns its rows' values, NULL as nothing.
Result<std::vector<TextRow>> queryAllRows(const Connection& connection, std::string_view sql) {
  ASSIGN_OR_RETURN(const ResultOwner res,
                   queryStored(connection.Mysql.get(), connection.Limits, sql));
  std::vector<TextRow> rows;
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    unsigned long* lengths = mysql_fetch_lengths(res.get());
    TextRow& values = rows.emplace_back();
    for (unsigned int i = 0; i < mysql_num_fields(res.get()); ++i) {
      if (row[i] != nullptr) {
        values.emplace_back(std::string(row[i], lengths[i]));
      } else {
        values.emplace_back();
      }
    }
  }
  return rows;
}

// Runs a query of one row; returns its values, NULL as nothing.
Result<TextRow> queryOneRow(const Connection& connection, std::string_view sql) {
  ASSIGN_OR_RETURN(std::vector<TextRow> rows, queryAllRows(connection, sql));
  if (rows.empty()) return TextRow{};
  return std::move(rows.front());
}

std::string randomLockName() {
  std::random_device random;
  std::string name = "migrate-messages.";
  // Four 32-bit draws of eight hex digits make a 49-character name, within MySQL's limit of 64.
  for (int i = 0; i < 4; ++i) name += fmt::format("{:08x}", random());
  return name;
}

bool sameName(std::string_view a, std::string_view b, bool foldCase) {
  return foldCase ? support::equalsIgnoringAsciiCase(a, b) : a == b;
}

}  // namespace

Result<std::vector<TextRow>> Handle::queryText(std::string_view sql) {
  if (!connection_->Mysql) return Error("not connected");
  return queryAllRows(*connection_, sql);
}

Result<Handle::Inspection> Handle::queryTextIfAvailable(std::string_view sql) {
  if (!connection_->Mysql) return Error("not connected");
  auto rows = queryAllRows(*connection_, sql);
  if (rows) return Inspection{Inspection::Unread::No, std::move(*rows)};
  switch (mysql_errno(connection_->Mysql.get())) {
    case 1044:  // ER_DBACCESS_DENIED_ERROR
    case 1142:  // ER_TABLEACCESS_DENIED_ERROR
    case 1143:  // ER_COLUMNACCESS_DENIED_ERROR
    case 1227:  // ER_SPECIFIC_ACCESS_DENIED_ERROR
      return Inspection{Inspection::Unread::Denied, {}};
    case 1109:  // ER_UNKNOWN_TABLE, as for an information_schema table the server lacks
    case 1146:  // ER_NO_SUCH_TABLE
      return Inspection{Inspection::Unread::NoSuchTable, {}};
    default:
      return rows.error();
  }
}

Result<std::optional<std::string>> sameDatabase(Handle& source, Handle& target) {
  const Connection& src = *source.connection_;
  const Connection& dst = *target.connection_;
  if (!src.Mysql || !dst.Mysql) return Error("not connected");
  // The name is ours alone (128 random bits, so no other holder) and needs no quoting.
  const std::string name = randomLockName();
  auto taken = queryOneRow(src, fmt::format("SELECT GET_LOCK('{}', 0), CONNECTION_ID(), "
                                            "DATABASE(), @@lower_case_table_names",
                                            name));
  // Each failure says which server it came from, as the other checks' do.
  RETURN_IF_ERROR_WRAPPED("source", taken);
  if (taken->size() != 4 || (*taken)[0] != "1" || !(*taken)[1]) {
    return Error("the source server did not grant a user lock");
  }
  auto seen = queryOneRow(dst, fmt::format("SELECT IS_USED_LOCK('{}'), DATABASE()", name));
  auto released = queryOneRow(src, fmt::format("SELECT RELEASE_LOCK('{}')", name));
  RETURN_IF_ERROR_WRAPPED("target", seen);
  RETURN_IF_ERROR_WRAPPED("source", released);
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

}  // namespace db
