// The five steps of a run. Each reads on the source, writes on the target,
// releases its result set before returning and never ends a transaction.
#pragma once

#include <cstdint>

#include "db/client.h"
#include "migration/config.h"
#include "migration/id_map.h"
#include "migration/tables.h"
#include "support/error.h"

namespace migration {

// Deletes the project's earlier copy from the target's four tables; returns
// how many of the project's parent rows it found there.
support::Result<size_t> cleanExistingData(db::Transaction& txTarget, const MigrationConfig& config);

// Copies the project's parent rows; returns the map from old to new ids.
support::Result<IdMap> migrateStreamMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                             const MigrationConfig& config);

// Copies one child table's rows re-pointed through `idMap`; returns the number inserted.
support::Result<int64_t> migrateChildRows(const ChildTable& table, db::Transaction& txSource,
                                          db::Transaction& txTarget, const MigrationConfig& config,
                                          const IdMap& idMap);

inline support::Result<int64_t> migrateStreamContents(db::Transaction& txSource,
                                                      db::Transaction& txTarget,
                                                      const MigrationConfig& config,
                                                      const IdMap& idMap) {
  return migrateChildRows(kStreamContents, txSource, txTarget, config, idMap);
}

inline support::Result<int64_t> migrateContextMessages(db::Transaction& txSource,
                                                       db::Transaction& txTarget,
                                                       const MigrationConfig& config,
                                                       const IdMap& idMap) {
  return migrateChildRows(kContextMessages, txSource, txTarget, config, idMap);
}

inline support::Result<int64_t> migrateTaskMessages(db::Transaction& txSource,
                                                    db::Transaction& txTarget,
                                                    const MigrationConfig& config,
                                                    const IdMap& idMap) {
  return migrateChildRows(kTaskMessages, txSource, txTarget, config, idMap);
}

}  // namespace migration
