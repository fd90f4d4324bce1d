// A result set as both protocols deliver it: the columns, and the current row
// decoded into one cell per column, read into the value kinds by Rows.
// Private to db/.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "db/rows.h"
#include "internal/connection.h"
#include "internal/mysql_errors.h"
#include "internal/owners.h"
#include "support/error.h"
#include "support/integers.h"
#include "values/time_value.h"

namespace db {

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
  values::WallTime Wall;
};

struct ColumnInfo {
  std::string Name;
  enum_field_types Type;
  bool IsUnsigned;
  unsigned int Decimals;
};

// "converting "<text>" to <kind>: <reason>".
support::Error conversion(std::string_view text, std::string_view kind, std::string_view reason);

// Parses decimal digits, with an optional sign when `allowSign`, into the range of T.
template <class T>
support::Result<T> parseInteger(std::string_view text, bool allowSign, std::string_view kind) {
  auto value = support::parseDecimal<T>(text, allowSign);
  if (value) return *value;
  return conversion(
      text, kind,
      value.error() == support::IntegerFault::Range ? "value out of range" : "invalid syntax");
}

// Decodes one non-NULL column of a text row into `c`, as the binary protocol would deliver it;
// fails when the text is not of the column type's form.
support::Status textCell(std::string_view text, const ColumnInfo& column, bool parseTime, Cell& c);

struct Rows::Impl {
  Connection* Conn = nullptr;
  std::vector<ColumnInfo> Columns;
  std::vector<Cell> Cells;
  std::optional<support::Error> Failure;
  bool Done = false;

  // Binary protocol.
  StatementOwner Stmt;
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
  ResultOwner Result;

  // Taken when the query was sent: the walk's errors are told apart by all read since.
  ReadMark Mark{nullptr};

  ~Impl() { close(); }
  void close();

  void loadColumns(MYSQL_FIELD* fields, unsigned int count);
  void setupBinary(MYSQL_RES* meta);
  void fail(support::Error e);
  bool nextBinary();
  bool nextText();
  support::Error scanError(size_t index, const support::Error& cause) const;
};

// Runs `sql` with `params` on `connection` and returns its rows, in the
// protocol that the connection's interpolateParams chooses.
support::Result<Rows> openRows(Connection& connection, std::string_view sql,
                               std::span<const values::Param> params);

}  // namespace db
