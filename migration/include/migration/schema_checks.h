// What a run requires of the two servers, their sessions and the four tables
// on both sides, checked with read-only statements after the pings and before
// anything is deleted: a target that could not roll back, a target table that
// is not the table itself, an id the target does not assign, a column that
// can change a value without raising a condition, a FLOAT read as text, a
// source session that cannot carry a column's characters or a target session
// that reads them as others, TIMESTAMP columns read and written at two
// different offsets written as such, a session row limit, padded CHAR values,
// two nodes of one cluster. The foreign keys by which the clean-up could reach
// rows it never names are judged by their rows, in the clean-up. In
// internal/, schema_facts.h reads the facts, bound_value.h, target_judgement.h and
// session_settings.h judge them, schema_refusals.h and session_refusals.h
// word the refusal, target_findings.h tells the keys to count and the
// warnings to write, plan_parts.h holds what a run that goes ahead takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "db/client.h"
#include "migration/copy_plan.h"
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

// The first reason a run must not start, or what the run then does.
using Checked = std::variant<Refusal, CopyPlan>;

// Reads both sides' session settings, cluster and table definitions (three
// statements on each connection, whatever the tables hold, and on the
// target's the foreign keys and the triggers) and returns the first reason
// the run could change, lose or misplace data; otherwise the plan of the
// run: what the copy must do to texts bound into the target columns, the
// sessions the run must judge by their offsets over the project's TIMESTAMP
// values, the keys the clean-up counts, the warnings and the missing columns
// (a missing column is refused once the source shows rows of the project for
// its table; a missing target table is refused here). `newUID` is the uid
// that replaces the rows' own, when one is given.
support::Result<Checked> checkSchemas(db::Handle& source, db::Handle& target,
                                      std::optional<uint64_t> newUID);

}  // namespace migration
