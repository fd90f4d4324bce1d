// The current row of a result set decoded into one cell per column, in either protocol: the
// binary protocol's result binds, filled by each fetch, and the text protocol's texts, read into
// the cells the binary protocol would have given.
#include <fmt/format.h>

#include <charconv>

#include "internal/mysql_time_text.h"
#include "internal/rows_impl.h"
#include "internal/wait.h"
#include "support/quote.h"

namespace db {

using support::Error;

namespace {

// What a column's values become in a cell: the one reading of the column type that the binds,
// the binary fetch and the text decoding share.
enum class CellKind { Integer, Float, Double, ClockTime, DateTime, Bytes };

CellKind cellKindOf(enum_field_types t) {
  switch (t) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return CellKind::Integer;
    case MYSQL_TYPE_FLOAT:
      return CellKind::Float;
    case MYSQL_TYPE_DOUBLE:
      return CellKind::Double;
    case MYSQL_TYPE_TIME:
      return CellKind::ClockTime;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
      return CellKind::DateTime;
    default:
      return CellKind::Bytes;
  }
}

// Puts the text protocol's digits of an integer column into `c` as the binary protocol would.
support::Status takeInteger(std::string_view text, bool isUnsigned, Cell& c) {
  if (isUnsigned) {
    ASSIGN_OR_RETURN(c.Unsigned, parseInteger<uint64_t>(text, false, "uint64"));
    c.Kind = Cell::Type::Unsigned;
  } else {
    ASSIGN_OR_RETURN(c.Signed, parseInteger<int64_t>(text, true, "int64"));
    c.Kind = Cell::Type::Signed;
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

// A fetch that failed: a connection lost while rows arrive is recorded on the connection, not
// the statement.
Error fetchError(MYSQL_STMT* stmt, const ReadMark& mark) {
  return mysql_stmt_errno(stmt) != 0 ? stmtError(stmt, mark) : connError(mark);
}

void setBytes(Cell& c, std::string_view bytes) {
  c.Kind = Cell::Type::Bytes;
  c.Bytes = bytes;
}

// Fetches the part of column `i`'s value that did not fit its buffer, after growing the buffer to
// hold all of it; the grown buffer is the column's bind from now on.
bool fetchRest(Rows::Impl& rows, size_t i) {
  std::string& buf = rows.Buffers[i];
  const size_t length = rows.Lengths[i];
  const size_t have = buf.size();
  buf.resize(length);
  MYSQL_BIND rest{};
  unsigned long restLength = 0;
  rest.buffer_type = MYSQL_TYPE_BLOB;
  rest.buffer = buf.data() + have;
  rest.buffer_length = length - have;
  rest.length = &restLength;
  MYSQL_STMT* stmt = rows.Stmt.get();
  if (mysql_stmt_fetch_column(stmt, &rest, static_cast<unsigned int>(i), have) != 0) {
    rows.fail(fetchError(stmt, rows.Mark));
    return false;
  }
  rows.Binds[i].buffer = buf.data();
  rows.Binds[i].buffer_length = buf.size();
  return true;
}

// Puts the fetched date-time or clock time of column `i` into `c`: a date-time as its fields when
// parseTime is on, otherwise (and a clock time always) as the text the text protocol would send.
void takeTimeFields(Rows::Impl& rows, size_t i, CellKind kind, bool parseTime, Cell& c) {
  const MYSQL_TIME& tm = rows.Times[i];
  if (kind == CellKind::DateTime && parseTime) {
    c.Kind = Cell::Type::Time;
    c.Wall = wallTimeOf(tm);
    return;
  }
  const ColumnInfo& column = rows.Columns[i];
  std::string& buf = rows.Buffers[i];
  buf.clear();
  if (kind == CellKind::ClockTime) {
    appendTimeText(buf, tm, column.Decimals);
  } else {
    appendDateTimeText(buf, tm, column.Type, column.Decimals);
  }
  setBytes(c, buf);
}

}  // namespace

support::Status textCell(std::string_view text, const ColumnInfo& column, bool parseTime, Cell& c) {
  switch (cellKindOf(column.Type)) {
    case CellKind::Integer:
      return takeInteger(text, column.IsUnsigned, c);
    case CellKind::Float:
      c.Kind = Cell::Type::Float;
      return takeFloating(text, c.Float, "float");
    case CellKind::Double:
      c.Kind = Cell::Type::Double;
      return takeFloating(text, c.Double, "double");
    case CellKind::DateTime:
      if (parseTime) {
        MYSQL_TIME tm;
        if (!parseDateTimeText(text, tm)) {
          return Error(fmt::format("invalid time value {}", support::quote(text)));
        }
        c.Kind = Cell::Type::Time;
        c.Wall = wallTimeOf(tm);
        return support::ok();
      }
      break;
    case CellKind::ClockTime:
    case CellKind::Bytes:
      break;
  }
  setBytes(c, text);
  return support::ok();
}

void Rows::Impl::loadColumns(MYSQL_FIELD* fields, unsigned int count) {
  Columns.resize(count);
  Cells.resize(count);
  for (unsigned int i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    std::string name = f.name != nullptr ? f.name : "";
    if (Conn->Settings.ColumnsWithAlias && f.table != nullptr && f.table[0] != '\0') {
      name = fmt::format("{}.{}", f.table, name);
    }
    Columns[i] = {std::move(name), f.type, (f.flags & UNSIGNED_FLAG) != 0, f.decimals};
  }
}

void Rows::Impl::setupBinary(MYSQL_RES* meta) {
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
    const enum_field_types t = Columns[i].Type;
    switch (cellKindOf(t)) {
      case CellKind::Integer:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &Integers[i];
        b.is_unsigned = static_cast<my_bool>(Columns[i].IsUnsigned);
        break;
      case CellKind::Float:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &Floats[i];
        break;
      case CellKind::Double:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &Doubles[i];
        break;
      case CellKind::ClockTime:
      case CellKind::DateTime:
        b.buffer_type = t == MYSQL_TYPE_NEWDATE ? MYSQL_TYPE_DATE : t;
        b.buffer = &Times[i];
        b.buffer_length = sizeof(MYSQL_TIME);
        break;
      case CellKind::Bytes:
        Buffers[i].resize(256);
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = Buffers[i].data();
        b.buffer_length = Buffers[i].size();
        break;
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

bool Rows::Impl::nextBinary() {
  MYSQL_STMT* stmt = Stmt.get();
  int rc = stmtFetch(Conn->Mysql.get(), Conn->Limits, stmt);
  if (rc == MYSQL_NO_DATA) {
    Done = true;
    return false;
  }
  if (rc == 1) {
    fail(fetchError(stmt, Mark));
    return false;
  }
  bool rebind = false;
  const bool parseTime = Conn->Settings.ParseTime;
  const size_t count = Columns.size();
  for (size_t i = 0; i < count; ++i) {
    Cell& c = Cells[i];
    if (Nulls[i]) {
      c.Kind = Cell::Type::Null;
      continue;
    }
    const ColumnInfo& column = Columns[i];
    const CellKind kind = cellKindOf(column.Type);
    switch (kind) {
      case CellKind::Integer:
        if (column.IsUnsigned) {
          c.Kind = Cell::Type::Unsigned;
          c.Unsigned = static_cast<uint64_t>(Integers[i]);
        } else {
          c.Kind = Cell::Type::Signed;
          c.Signed = Integers[i];
        }
        break;
      case CellKind::Float:
        c.Kind = Cell::Type::Float;
        c.Float = Floats[i];
        break;
      case CellKind::Double:
        c.Kind = Cell::Type::Double;
        c.Double = Doubles[i];
        break;
      case CellKind::ClockTime:
      case CellKind::DateTime:
        takeTimeFields(*this, i, kind, parseTime, c);
        break;
      case CellKind::Bytes: {
        const size_t length = Lengths[i];
        if (length > Buffers[i].size()) {
          if (!fetchRest(*this, i)) return false;
          rebind = true;
        }
        setBytes(c, std::string_view(Buffers[i].data(), length));
        break;
      }
    }
  }
  if (rebind) mysql_stmt_bind_result(stmt, Binds.data());
  return true;
}

bool Rows::Impl::nextText() {
  MYSQL_ROW row = fetchRow(Conn->Mysql.get(), Conn->Limits, Result.get());
  if (row == nullptr) {
    if (mysql_errno(Conn->Mysql.get()) != 0) {
      fail(connError(Mark));
    } else {
      Done = true;
    }
    return false;
  }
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

}  // namespace db
