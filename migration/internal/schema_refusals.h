// The lines a run refuses to start with when the two sides' facts show it
// could change, lose or misplace data, each naming the table or column, what
// differs and what to change; and the checks of one target table that only
// its own facts decide. The operator reads these lines as the run's last
// words, so each says in one sentence what to do.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/schema_facts.h"
#include "migration/tables.h"

namespace migration {

// Returns why the target table `table` cannot take the copy (a view, an
// engine that keeps its rows on another server, or one without
// transactions), or nothing when it can.
std::optional<std::string> tableRefusal(const Table& table, const TableFacts& facts);

// The line for a target without `table`.
std::string missingTargetTableRefusal(const Table& table);

// Returns why the insert ids the target reports for `table` would not be its
// new rows' ids, or nothing when the mapped id is the AUTO_INCREMENT column.
std::optional<std::string> idRefusal(const Table& table, const TableFacts& facts);

// Returns the line for a target column that could change a source value, `why` saying how.
std::string definitionRefusal(const Table& table, const Column& column, const ColumnFacts& source,
                              const ColumnFacts& target, std::string_view why);

// Returns the line for a FLOAT source column that the text protocol would send rounded.
std::string floatTextRefusal(const Table& table, const Column& column, const ColumnFacts& source);

// Returns the line for a source column whose characters the source session cannot carry.
std::string charactersRefusal(const Table& table, const Column& column,
                              std::string_view columnCharset, std::string_view sessionCharset);

// Returns a session's zone as the lines name it: its time_zone, or for SYSTEM
// the server's zone ("SYSTEM, the server's CET"), with the offset it runs at
// where a zone called UTC is not at +00:00.
std::string zoneText(const SideFacts& side);

// Returns the line for TIMESTAMP values, the first found at `where`, read and
// written in zones that are not provably one fixed offset.
std::string zoneRefusal(std::string_view where, const SideFacts& source, const SideFacts& target);

}  // namespace migration
