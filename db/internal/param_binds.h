// The binds of a prepared statement's parameters. Private to db/.
#pragma once

#include <mysql.h>

#include <cstdint>
#include <span>
#include <vector>

#include "support/error.h"
#include "values/value.h"

namespace db {

// Parameters as the client is given them. The client keeps a copy of the
// binds and reads the values through their pointers at each execute, so a row
// whose parameters keep their types and text buffers needs no new bind: only
// the lengths, NULL flags and integers change, and the server keeps the types
// it was sent with the first execute.
class ParamBinds {
 public:
  // Hands `params` to `stmt` for its next execute.
  support::Status apply(MYSQL_STMT* stmt, std::span<const values::Param> params);

 private:
  // Writes this row's values into the binds; returns true when the client
  // must be given the binds again (first row, or a type or buffer changed).
  bool update(std::span<const values::Param> params);

  std::vector<MYSQL_BIND> Binds;
  std::vector<unsigned long> Lengths;
  std::vector<my_bool> Nulls;
  std::vector<uint64_t> Integers;
  bool Bound = false;
};

}  // namespace db
