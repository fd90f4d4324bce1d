// What a run requires of the two servers, their sessions and the four tables
// on both sides, checked with read-only statements after the pings and before
// anything is deleted: a target that could not roll back, a target table that
// is not the table itself, an id the target does not assign, a column that
// can change a value without raising a condition, a source session that
// cannot carry a column's characters, TIMESTAMP columns read and written in
// zones that may differ, two nodes of one cluster.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/client.h"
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
// statements on each connection, whatever the tables hold) and returns the
// first reason the run could change, lose or misplace data, or nothing.
support::Result<std::optional<Refusal>> checkSchemas(db::Handle& source, db::Handle& target);

// Returns why a target column of type `targetType` can store a value of a
// source column of type `sourceType` changed without a condition that the
// copy refuses, or nothing when it cannot. Both are the information schema's
// COLUMN_TYPE texts, such as "bigint(20) unsigned" or "enum('a','b')".
std::optional<std::string> definitionChange(std::string_view sourceType,
                                            std::string_view targetType);

// Returns whether a session whose results are sent in `sessionCharset`
// (nothing: sent as stored) carries every character of a column in `columnCharset`.
bool carriesCharacters(const std::optional<std::string>& sessionCharset,
                       std::string_view columnCharset);

// Returns what identifies a session's time zone across servers: equal texts
// mean the same zone; nothing when the zone is the server's system zone and
// that is not UTC, which no statement proves equal to another server's.
std::optional<std::string> zoneIdentity(std::string_view timeZone, std::string_view systemZone);

}  // namespace migration
