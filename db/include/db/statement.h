// A statement with placeholders, prepared once and executed with new values
// each time. Made by Transaction::prepare (db/client.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "support/error.h"
#include "values/value.h"

namespace db {

struct ExecResult {
  int64_t RowsAffected = 0;  // -1 when the server reported none
  int64_t LastInsertID = 0;
  unsigned Warnings = 0;  // how many conditions the server noted for the statement
};

// A statement prepared once and executed many times with new values.
class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  support::Result<ExecResult> execute(std::span<const values::Param> params);
  void close();

  struct Impl;
  explicit Statement(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace db
