// What the two sessions' settings refuse, apart from the tables' own
// definitions: a row limit that cuts a read short, a target session that hides
// changed values, a source mode that pads CHAR values, and a target session
// that reads the copied bytes in another character set. Each returns the one
// line the run ends with, or nothing.
#pragma once

#include <optional>
#include <string>

#include "internal/schema_facts.h"
#include "migration/tables.h"

namespace migration {

// Returns why a session whose sql_select_limit is not the unlimited default
// would read only part of the rows; `isSource` tells which side `facts` are.
std::optional<std::string> selectLimitRefusal(const SideFacts& facts, bool isSource);

// Returns why the target session would hide a changed value: EMPTY_STRING_IS_NULL stores
// an empty text as NULL, and with sql_notes off the notes of a cut value go uncounted.
std::optional<std::string> targetSessionRefusal(const SideFacts& dst);

// Returns why the source column `column`, CHAR there and `target` on the
// target side, would arrive padded with blanks by PAD_CHAR_TO_FULL_LENGTH.
std::optional<std::string> paddedCharRefusal(const Table& table, const Column& column,
                                             const ColumnFacts& source, const ColumnFacts& target,
                                             const SideFacts& src);

// Returns why the target session would read the bytes of the source column
// `column` (stored in `source`'s character set; `target` is the target's
// column, nothing where it lacks one) as other characters: the source passes
// them in its character_set_results, or as stored when that is binary or
// NULL, and the target reads them in character_set_client and
// character_set_connection.
std::optional<std::string> readingRefusal(const Table& table, const Column& column,
                                          const ColumnFacts& source, const ColumnFacts* target,
                                          const SideFacts& src, const SideFacts& dst);

}  // namespace migration
