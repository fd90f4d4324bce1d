/*
 * Runs a query and turns the cells of its current row into typed values. openRows sends the SQL
 * either with its parameters written in as literals or as a prepared statement with bound ones,
 * and both ways set up the same Impl. The read functions work on Impl's Cells without asking which
 * way was taken, and wrap refusals with the column's index and name. They do not check the index
 * or for a moved-from Rows, so callers need a current row and an index below columnCount().
 */
#include "db/rows.h"

#include <fmt/format.h>

#include "internal/literals.h"
#include "internal/param_binds.h"
#include "internal/rows_impl.h"
#include "internal/statement_impl.h"
#include "internal/wait.h"
#include "support/quote.h"
#include "values/float_text.h"

namespace db {

using support::Error;
using support::Result;
using support::Status;

Error conversion(std::string_view text, std::string_view kind, std::string_view reason) {
  return Error(fmt::format("converting {} to {}: {}", support::quote(text), kind, reason));
}

namespace {

// Appends without clearing, so callers reusing a string clear it first. NULL adds nothing and
// looks like an empty string here; callers that must tell them apart check Kind themselves.
void appendCellText(std::string& out, const Cell& c, const values::Location& loc) {
  switch (c.Kind) {
    case Cell::Type::Null:
      break;
    case Cell::Type::Signed:
      support::appendSignedDigits(out, c.Signed);
      break;
    case Cell::Type::Unsigned:
      support::appendDigits(out, c.Unsigned);
      break;
    case Cell::Type::Float:
      values::appendFloatText(out, c.Float);
      break;
    case Cell::Type::Double:
      values::appendDoubleText(out, c.Double);
      break;
    case Cell::Type::Bytes:
      out.append(c.Bytes);
      break;
    case Cell::Type::Time:
      values::appendRfc3339(out, values::makeTimeValue(loc, c.Wall));
      break;
  }
}

// Integer cells are range-checked and cast, Bytes are parsed, and the remaining kinds are written
// as text and parsed, so their text decides whether they are accepted.
template <class T>
Result<T> cellToInteger(const Cell& c, const values::Location& loc, bool allowSign,
                        std::string_view kind) {
  // Integers convert directly; their text is made only for a refusal's message.
  auto refuse = [&](std::string_view reason) -> Result<T> {
    std::string text;
    appendCellText(text, c, loc);
    return conversion(text, kind, reason);
  };
  switch (c.Kind) {
    case Cell::Type::Signed:
      if constexpr (std::is_unsigned_v<T>) {
        // A negative number gets the reason that parsing its text gives: "-1" is invalid syntax
        // for uint64, not out of range. What remains is a non-negative int64, which fits uint64,
        // so no upper check follows.
        if (c.Signed < 0) return refuse("invalid syntax");
      } else {
        if (c.Signed < std::numeric_limits<T>::min() || c.Signed > std::numeric_limits<T>::max()) {
          return refuse("value out of range");
        }
      }
      return static_cast<T>(c.Signed);
    case Cell::Type::Unsigned:
      // The limit is cast to uint64_t to keep the comparison unsigned. For int32 the limit is
      // 2147483647, so 2147483648 is refused.
      if (c.Unsigned > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return refuse("value out of range");
      }
      return static_cast<T>(c.Unsigned);
    case Cell::Type::Bytes:
      return parseInteger<T>(c.Bytes, allowSign, kind);
    // The read functions handle NULL before coming here; a NULL that did arrive would be parsed as
    // empty text.
    case Cell::Type::Null:
    case Cell::Type::Float:
    case Cell::Type::Double:
    case Cell::Type::Time:
      break;
  }
  std::string text;
  appendCellText(text, c, loc);
  return parseInteger<T>(text, allowSign, kind);
}

// "converting NULL to <kind> is unsupported": for the kinds that do not take NULL.
Error nullRefused(std::string_view kind) {
  return Error(fmt::format("converting NULL to {} is unsupported", kind));
}

// Writes `value` only on success; after a refusal the caller's old value is still there.
template <class T>
Status readInteger(Rows::Impl& impl, size_t index, T& value, bool allowSign,
                   std::string_view kind) {
  auto v = cellToInteger<T>(impl.Cells[index], impl.Conn->Settings.Loc, allowSign, kind);
  if (!v) return impl.scanError(index, v.error());
  value = *v;
  return support::ok();
}

}  // namespace

Error Rows::Impl::scanError(size_t index, const Error& cause) const {
  return Error::wrap(fmt::format("sql: Scan error on column index {}, name {}", index,
                                 support::quote(Columns[index].Name)),
                     cause);
}

Rows::Rows(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&&) noexcept = default;
Rows::~Rows() = default;

Status Rows::status() const {
  if (impl_ && impl_->Failure) return *impl_->Failure;
  return support::ok();
}

// Meant to be called besides read, which makes no such check. Where clocks jump from 02:00 to
// 03:00, a wall time of 02:30 does not exist and would be written as a different time. Cells that
// are not Time pass, as they do not depend on the zone.
Status Rows::refuseRolledOverTime(size_t index) const {
  const Cell& c = impl_->Cells[index];
  if (c.Kind != Cell::Type::Time || values::keepsWallTime(impl_->Conn->Settings.Loc, c.Wall)) {
    return support::ok();
  }
  const values::WallTime& w = c.Wall;
  return impl_->scanError(
      index, Error(fmt::format("the source's {:04}-{:02}-{:02} {:02}:{:02}:{:02} is no real date "
                               "and time in the zone of loc, so its RFC 3339 text would name "
                               "another",
                               w.Year, w.Month, w.Day, w.Hour, w.Minute, w.Second)));
}

size_t Rows::columnCount() const { return impl_ ? impl_->Columns.size() : 0; }

void Rows::close() {
  if (impl_) impl_->close();
}

Status Rows::read(size_t index, values::UInt64& out) {
  if (impl_->Cells[index].Kind == Cell::Type::Null) {
    return impl_->scanError(index, nullRefused("uint64"));
  }
  return readInteger(*impl_, index, out.Value, false, "uint64");
}

Status Rows::read(size_t index, values::Int64& out) {
  if (impl_->Cells[index].Kind == Cell::Type::Null) {
    return impl_->scanError(index, nullRefused("int"));
  }
  return readInteger(*impl_, index, out.Value, true, "int64");
}

// NULL resets `out` to its default and succeeds. A failed conversion leaves both Value and Valid
// as they were, so a reused `out` must not be read after an error.
Status Rows::read(size_t index, values::NullableInt32& out) {
  if (impl_->Cells[index].Kind == Cell::Type::Null) {
    out = values::NullableInt32{};
    return support::ok();
  }
  RETURN_IF_ERROR(readInteger(*impl_, index, out.Value, true, "int32"));
  out.Valid = true;
  return support::ok();
}

Status Rows::read(size_t index, values::Text& out) {
  const Cell& c = impl_->Cells[index];
  if (c.Kind == Cell::Type::Null) {
    return impl_->scanError(index, nullRefused("string"));
  }
  out.Value.clear();
  appendCellText(out.Value, c, impl_->Conn->Settings.Loc);
  return support::ok();
}

// Writes date-times as "YYYY-MM-DD hh:mm:ss". Time cells are formatted from their fields and Bytes
// from their text, which avoids an intermediate RFC 3339 string; everything else goes through the
// cell's text below.
Status Rows::readFormattedTimestamp(size_t index, values::Text& out) {
  const Cell& c = impl_->Cells[index];
  switch (c.Kind) {
    case Cell::Type::Null:
      return impl_->scanError(index, nullRefused("string"));
    case Cell::Type::Time:
      // False means the fields could not be written in this form, as with a year outside 0 to
      // 9999; the general path below then takes over.
      if (values::formatWallTimeInto(impl_->Conn->Settings.Loc, c.Wall, out.Value))
        return support::ok();
      break;
    case Cell::Type::Bytes:
      values::formatTimestampInto(c.Bytes, out.Value);
      return support::ok();
    case Cell::Type::Signed:
    case Cell::Type::Unsigned:
    case Cell::Type::Float:
    case Cell::Type::Double:
      break;
  }
  out.Value.clear();
  appendCellText(out.Value, c, impl_->Conn->Settings.Loc);
  // Input and output are the same string, which formatTimestampInto allows because it builds the
  // result aside. Text that is not RFC 3339 stays unchanged, so a Signed 42 gives "42".
  values::formatTimestampInto(out.Value, out.Value);
  return support::ok();
}

Status Rows::read(size_t index, values::NullableText& out) {
  const Cell& c = impl_->Cells[index];
  out.Value.clear();
  // Valid alone tells NULL from an empty string, as Value is empty for both.
  out.Valid = c.Kind != Cell::Type::Null;
  appendCellText(out.Value, c, impl_->Conn->Settings.Loc);
  return support::ok();
}

void Rows::Impl::close() {
  // Either may read what is left of the rows.
  Stmt.reset();
  // release() hands the result over to freeResult, so the reset below frees one only when there is
  // no connection. A second close finds both owners empty and does nothing more.
  if (Result && Conn != nullptr) freeResult(Conn->Mysql.get(), Conn->Limits, Result.release());
  Result.reset();
  Done = true;
}

// The returned Rows keeps a pointer to the connection, which must therefore outlive it and stay at
// the same address.
Result<Rows> openRows(Connection& connection, std::string_view sql,
                      std::span<const values::Param> params) {
  auto impl = std::make_unique<Rows::Impl>();
  impl->Conn = &connection;
  MYSQL* mysql = connection.Mysql.get();
  if (connection.Settings.InterpolateParams) {
    ASSIGN_OR_RETURN(const std::string text, withLiterals(mysql, sql, params));
    impl->Mark = ReadMark(mysql);
    if (realQuery(mysql, connection.Limits, text) != 0) return connError(impl->Mark);
    // mysql_use_result does not fetch the rows; they stay on the connection, which can take no
    // other query until they are read or freed.
    impl->Result.reset(mysql_use_result(mysql));
    if (!impl->Result) {
      // A null result means either a failure or a statement that yields no rows; only the error
      // number tells which.
      if (mysql_errno(mysql) != 0) return connError(impl->Mark);
      impl->Done = true;  // a statement without a result set
      return Rows(std::move(impl));
    }
    impl->loadColumns(mysql_fetch_fields(impl->Result.get()), mysql_num_fields(impl->Result.get()));
    return Rows(std::move(impl));
  }
  // The statement is stored in Impl because rows are fetched through it after this function
  // returns.
  ASSIGN_OR_RETURN(impl->Stmt, prepareOn(connection, sql));
  MYSQL_STMT* prepared = impl->Stmt.get();
  RETURN_IF_ERROR(checkArgumentCount(mysql_stmt_param_count(prepared), params.size()));
  // The binds must live until stmtExecute has sent the parameter values; fetching rows does not
  // need them.
  ParamBinds binds;
  RETURN_IF_ERROR(binds.apply(prepared, params));
  impl->Mark = ReadMark(mysql);
  if (stmtExecute(mysql, connection.Limits, prepared) != 0) {
    return stmtError(prepared, impl->Mark);
  }
  // No metadata means the statement has no result set. Otherwise it is owned here and freed on
  // return, after setupBinary has used it.
  ResultOwner meta(mysql_stmt_result_metadata(prepared));
  if (!meta) {
    impl->Done = true;
    return Rows(std::move(impl));
  }
  impl->setupBinary(meta.get());
  return Rows(std::move(impl));
}

}  // namespace db
