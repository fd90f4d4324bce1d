// A result set of a query, walked row by row, each column read into one of
// the value kinds. Made by Transaction::query (db/client.h).
#pragma once

#include <cstddef>
#include <memory>

#include "support/error.h"
#include "values/value.h"

namespace db {

// A result set walked row by row. Rows stream from the server; only the
// current row is held. Closing (or destroying) it releases it on the server.
class Rows {
 public:
  Rows(Rows&&) noexcept;
  Rows& operator=(Rows&&) noexcept;
  ~Rows();

  // Advances to the next row. Returns false after the last row or when the
  // walk failed; status() tells which.
  bool next();
  // Returns the failure that ended the walk early, if any.
  support::Status status() const;
  // Reads column `index` of the current row; the error reads
  // "sql: Scan error on column index N, name "col": <cause>".
  support::Status read(size_t index, values::UInt64& out);
  support::Status read(size_t index, values::Int64& out);
  support::Status read(size_t index, values::Text& out);
  support::Status read(size_t index, values::NullableText& out);
  support::Status read(size_t index, values::NullableInt32& out);
  // Reads column `index` as Text and writes what formatTimestamp gives for
  // that text, without making the text first when the column is a date-time.
  support::Status readFormattedTimestamp(size_t index, values::Text& out);
  // Fails when column `index` is a date-time whose time value rolls it over (a
  // time in a daylight-saving gap of loc, a date a relaxed server kept), so
  // that its RFC 3339 text would name another date-time; the error is a scan
  // error naming the server's digits.
  support::Status refuseRolledOverTime(size_t index) const;
  size_t columnCount() const;
  void close();

  struct Impl;
  explicit Rows(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace db
