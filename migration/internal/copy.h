// Steps 1 to 4 of a run: the four copy steps, one routine over each table's
// description (migration/tables.h). Each reads the project's rows on the
// source and inserts them on the target row by row, releases its result set
// before returning and never ends a transaction.
#pragma once

#include <array>
#include <cstdint>

#include "db/client.h"
#include "internal/id_map.h"
#include "migration/config.h"
#include "support/error.h"

namespace migration {

// The project's rows in each of the four tables, in the order of kMessageTables, as the source
// transaction sees them.
using RowCounts = std::array<uint64_t, 4>;

// Counts the project's rows of the four tables at the start of the source transaction, for the
// progress shown while they stream and for the checks that only a table with rows to copy needs.
support::Result<RowCounts> countProjectRows(db::Transaction& txSource,
                                            const MigrationConfig& config);

// Copies the project's parent rows; returns the map from their ids to the ids
// their copies received.
support::Result<IDMap> migrateStreamMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                             const MigrationConfig& config,
                                             const RowCounts& counts);

// The rows of each child table skipped because their parent was not copied.
struct ChildSkips {
  uint64_t StreamContents = 0;
  uint64_t ContextMessages = 0;
  uint64_t TaskMessages = 0;
};

// Each copies its table's rows of the project re-pointed through `idMap`,
// skipping with a warning line each row whose parent is not in it, counted in
// `skipped`; returns the number inserted.
support::Result<int64_t> migrateStreamContents(db::Transaction& txSource, db::Transaction& txTarget,
                                               const MigrationConfig& config, const IDMap& idMap,
                                               const RowCounts& counts, uint64_t& skipped);
support::Result<int64_t> migrateContextMessages(db::Transaction& txSource,
                                                db::Transaction& txTarget,
                                                const MigrationConfig& config, const IDMap& idMap,
                                                const RowCounts& counts, uint64_t& skipped);
support::Result<int64_t> migrateTaskMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                             const MigrationConfig& config, const IDMap& idMap,
                                             const RowCounts& counts, uint64_t& skipped);

}  // namespace migration
