// What a run requires of the two servers, their sessions and the four tables
// on both sides, checked with read-only statements after the pings and before
// anything is deleted: a target that could not roll back, a target table that
// is not the table itself, an id the target does not assign, a column that
// can change a value without raising a condition, a FLOAT read as text, a
// source session that cannot carry a column's characters or a target session
// that reads them as others, TIMESTAMP columns read and written in zones not
// provably one fixed offset, a session row limit, padded CHAR values, a
// foreign key that reaches rows the clean-up never names, two nodes of one
// cluster. In internal/, schema_facts.h reads the facts, column_types.h and
// session_settings.h judge them, schema_refusals.h and session_refusals.h
// word the refusal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/client.h"
#include "migration/config.h"
#include "migration/text_binds.h"
#include "support/error.h"

namespace migration {

// Why a run must not start.
struct Refusal {
  // Set to the database's name when both reach the same database through two
  // nodes of one cluster; the line is then the same-database refusal's.
  std::optional<std::string> SameDatabase;
  // Otherwise the one line that names the table and column, what differs and what to change.
  std::string Line;
};

// Reads both sides' session settings, cluster and table definitions (three
// statements on each connection, whatever the tables hold, and the foreign
// keys on the target's) and returns the first reason the run could change,
// lose or misplace data, or nothing; fills `binds` with what the copy must do
// to texts bound into the target columns, and `missing` with the columns the
// copy inserts into that a target table lacks (a run refuses them once the
// source shows rows of the project for that table; a missing target table is
// refused here). `newUID` is the uid that replaces the rows' own, when one is
// given.
support::Result<std::optional<Refusal>> checkSchemas(db::Handle& source, db::Handle& target,
                                                     std::optional<uint64_t> newUID,
                                                     TextBinds& binds,
                                                     std::vector<MissingColumn>& missing);

}  // namespace migration
