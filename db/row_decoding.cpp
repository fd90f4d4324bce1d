/*
 * Runs a statement and turns each row it yields into Cells, by one of two paths. With
 * InterpolateParams the values are written into the SQL and the rows arrive as text, which
 * nextText passes to textCell; otherwise a prepared statement runs and nextBinary copies from the
 * buffers that setupBinary bound. Both paths give a column the same kind of Cell, so later
 * conversions need not know which one ran. The handle held, Stmt or Result, selects the path in
 * next(). Failures end the rows through fail().
 */
#include <fmt/format.h>

#include <charconv>

#include "db/literals.h"
#include "db/mysql_time_text.h"
#include "db/param_binds.h"
#include "db/rows_impl.h"
#include "db/wait.h"
#include "support/quote.h"

namespace db {

using support::Error;
using support::Result;

namespace {

// Both paths ask this, so that they agree on a column's kind. A type that is not listed here, such
// as DECIMAL, and is no float or date either is delivered as bytes, which keeps its exact digits.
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

// TIME is left out: it can be negative or exceed a day, so it is delivered as text even with
// parseTime on.
bool isDateType(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_TIMESTAMP;
}

// Puts the text protocol's digits of an integer column into `c` as the binary protocol would.
support::Status takeInteger(std::string_view text, bool isUnsigned, Cell& c) {
  // The column's sign flag picks the parser as well as the kind: "-1" is refused for an unsigned
  // column. The cell is written only once the digits have parsed.
  if (isUnsigned) {
    auto v = parseInteger<uint64_t>(text, false, "uint64");
    if (!v) return v.error();
    c.Kind = Cell::Type::Unsigned;
    c.Unsigned = *v;
  } else {
    auto v = parseInteger<int64_t>(text, true, "int64");
    if (!v) return v.error();
    c.Kind = Cell::Type::Signed;
    c.Signed = *v;
  }
  return support::ok();
}

// from_chars ignores the locale and stops at the first character it cannot use, so the end pointer
// must be checked too: "1e5e" reads as 1e5 and leaves the last "e". Empty text and values beyond
// the range of T are refused through the error code.
template <class T>
support::Status takeFloating(std::string_view text, T& out, std::string_view type) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
    return Error(fmt::format("invalid {} value {}", type, support::quote(text)));
  }
  return support::ok();
}

}  // namespace

// A failure can leave the cell with its new kind and no matching value, so callers must not read
// it then.
support::Status textCell(std::string_view text, const ColumnInfo& column, bool parseTime, Cell& c) {
  const enum_field_types t = column.Type;
  if (isIntegerType(t)) return takeInteger(text, column.IsUnsigned, c);
  if (t == MYSQL_TYPE_FLOAT) {
    c.Kind = Cell::Type::Float;
    return takeFloating(text, c.Float, "float");
  }
  if (t == MYSQL_TYPE_DOUBLE) {
    c.Kind = Cell::Type::Double;
    return takeFloating(text, c.Double, "double");
  }
  if (isDateType(t) && parseTime) {
    MYSQL_TIME tm;
    if (!parseDateTimeText(text, tm)) {
      return Error(fmt::format("invalid time value {}", support::quote(text)));
    }
    c.Kind = Cell::Type::Time;
    c.Wall = wallTimeOf(tm);
    return support::ok();
  }
  c.Kind = Cell::Type::Bytes;
  c.Bytes = text;
  return support::ok();
}

void Rows::Impl::close() {
  // Either may read what is left of the rows.
  MYSQL* mysql = Conn != nullptr ? Conn->Mysql.get() : nullptr;
  // The handle is released from its owner before it is passed on, or the owner would free it a
  // second time. Calling close() again finds both owners empty and does nothing more.
  if (Stmt) stmtClose(mysql, Stmt.release());
  if (Result) freeResult(mysql, Result.release());
  Done = true;
}

// Needs Conn to be set, for its settings. The names are copied into strings because the metadata
// they come from can be freed before the first row is read. With ColumnsWithAlias, column id of
// table alias t is named "t.id"; a column without a table, such as an expression, keeps its bare
// name.
void Rows::Impl::loadColumns(MYSQL_FIELD* fields, unsigned int count) {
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

void Rows::Impl::setupBinary(MYSQL_RES* meta) {
  unsigned int count = mysql_num_fields(meta);
  loadColumns(mysql_fetch_fields(meta), count);
  // All the arrays get their full size before any address in them is taken: resizing one of them
  // later would leave the binds pointing at freed memory.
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
      // Integers of every width are fetched as 64 bits, so nextBinary has one array to read; the
      // client library widens the value, guided by the column's sign flag.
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
      // A starting size only: nextBinary enlarges the buffer when a longer value arrives.
      Buffers[i].resize(256);
      b.buffer_type = MYSQL_TYPE_BLOB;
      b.buffer = Buffers[i].data();
      b.buffer_length = Buffers[i].size();
    }
  }
  mysql_stmt_bind_result(Stmt.get(), Binds.data());
}

// The first failure is the one kept, since later ones may just follow from it. Done stops next()
// from fetching again.
void Rows::Impl::fail(Error e) {
  if (!Failure) Failure = std::move(e);
  Done = true;
}

// Returns false both at the end of the rows and on a failure; only Failure tells them apart.
bool Rows::Impl::nextBinary() {
  MYSQL_STMT* stmt = Stmt.get();
  int rc = stmtFetch(Conn->Mysql.get(), stmt);
  if (rc == MYSQL_NO_DATA) {
    Done = true;
    return false;
  }
  if (rc == 1) {
    // A connection lost while rows arrive is recorded on the connection, not the statement.
    fail(mysql_stmt_errno(stmt) != 0 ? stmtError(stmt, Mark) : connError(Mark));
    return false;
  }
  // A fetch that reports truncated data also gets here: it is no failure, as the length check
  // below finds the values that were cut.
  bool rebind = false;
  for (size_t i = 0; i < Columns.size(); ++i) {
    Cell& c = Cells[i];
    // Only the kind changes for a NULL; the cell's other members may still hold an earlier row's
    // value.
    if (Nulls[i]) {
      c.Kind = Cell::Type::Null;
      continue;
    }
    enum_field_types t = Columns[i].Type;
    if (isIntegerType(t)) {
      // The same 64 bits are read by the column's sign: all ones are 18446744073709551615 when
      // unsigned and -1 when signed.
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
      // This column is bound to Times, so its string in Buffers is free to hold the text.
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
      // Lengths gives the full size even when less was stored. For 1000 bytes and a buffer of 256,
      // the first 256 stay in place and the other 744 are fetched from offset 256.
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
        if (mysql_stmt_fetch_column(stmt, &rest, static_cast<unsigned int>(i), have) != 0) {
          fail(mysql_stmt_errno(stmt) != 0 ? stmtError(stmt, Mark) : connError(Mark));
          return false;
        }
        // Growing may have moved the buffer, so the bind must not keep the old address. The larger
        // size stays, and later values up to it need no second fetch.
        Binds[i].buffer = buf.data();
        Binds[i].buffer_length = buf.size();
        rebind = true;
      }
      c.Kind = Cell::Type::Bytes;
      c.Bytes = std::string_view(buf.data(), length);
    }
  }
  // The client library works from its own copy of the binds, so the next fetch would write to the
  // old buffers without this call.
  if (rebind) mysql_stmt_bind_result(stmt, Binds.data());
  return true;
}

bool Rows::Impl::nextText() {
  MYSQL_ROW row = fetchRow(Conn->Mysql.get(), Result.get());
  if (row == nullptr) {
    // A null row means either the end or a failure; the connection's error number decides.
    if (mysql_errno(Conn->Mysql.get()) != 0) {
      fail(connError(Mark));
    } else {
      Done = true;
    }
    return false;
  }
  // Values may contain zero bytes, so their sizes must come from here. The array belongs to the
  // row just fetched.
  unsigned long* lengths = mysql_fetch_lengths(Result.get());
  for (size_t i = 0; i < Columns.size(); ++i) {
    Cell& c = Cells[i];
    if (row[i] == nullptr) {
      c.Kind = Cell::Type::Null;
      continue;
    }
    std::string_view text(row[i], lengths[i]);
    if (auto st = textCell(text, Columns[i], Conn->Settings.ParseTime, c); !st) {
      fail(st.error());
      return false;
    }
  }
  return true;
}

// Done is already set for a statement without a result set, so its first call returns false.
bool Rows::next() {
  if (!impl_ || impl_->Done) return false;
  return impl_->Stmt ? impl_->nextBinary() : impl_->nextText();
}

Result<Rows> openRows(Connection& connection, std::string_view sql, std::span<const Param> params) {
  auto impl = std::make_unique<Rows::Impl>();
  impl->Conn = &connection;
  MYSQL* mysql = connection.Mysql.get();
  if (connection.Settings.InterpolateParams) {
    auto text = interpolate(mysql, sql, params);
    if (!text) return text.error();
    impl->Mark = ReadMark(mysql);
    if (realQuery(mysql, *text) != 0) return connError(impl->Mark);
    impl->Result.reset(mysql_use_result(mysql));
    if (!impl->Result) {
      if (mysql_errno(mysql) != 0) return connError(impl->Mark);
      impl->Done = true;  // a statement without a result set
      return Rows(std::move(impl));
    }
    impl->loadColumns(mysql_fetch_fields(impl->Result.get()), mysql_num_fields(impl->Result.get()));
    return Rows(std::move(impl));
  }
  auto stmt = prepareOn(mysql, sql);
  if (!stmt) return stmt.error();
  impl->Stmt = std::move(*stmt);
  MYSQL_STMT* prepared = impl->Stmt.get();
  if (auto st = checkArgumentCount(mysql_stmt_param_count(prepared), params.size()); !st) {
    return st.error();
  }
  ParamBinds binds;
  if (auto st = binds.apply(prepared, params); !st) return st.error();
  // The mark follows the prepare: bytes of that reply, counted as read for the execute, could make
  // a client error look like the server's.
  impl->Mark = ReadMark(mysql);
  if (stmtExecute(mysql, prepared) != 0) return stmtError(prepared, impl->Mark);
  ResultOwner meta(mysql_stmt_result_metadata(prepared));
  if (!meta) {
    impl->Done = true;
    return Rows(std::move(impl));
  }
  impl->setupBinary(meta.get());
  return Rows(std::move(impl));
}

}  // namespace db
