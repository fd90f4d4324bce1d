// Step 0 of a run: the target's earlier copy of the project goes before the
// new one is written.
#pragma once

#include <cstddef>

#include "db/client.h"
#include "migration/config.h"
#include "support/error.h"

namespace migration {

// Deletes the project's rows from the target's four tables, children first,
// when the target holds parent rows of the project; returns how many parent
// rows it found there. Never ends the transaction.
support::Result<size_t> cleanExistingData(db::Transaction& txTarget, const MigrationConfig& config);

}  // namespace migration
