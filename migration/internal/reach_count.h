// What the clean-up's deletions would reach through the target's cascading
// foreign keys beyond the rows they name themselves, counted in the target
// transaction before the first deletion, while the locks of the clean-up's
// read of the old parents keep any row from starting to point at them.
#pragma once

#include <string>
#include <vector>

#include "db/client.h"
#include "internal/reaching_keys.h"
#include "internal/status_line.h"
#include "migration/config.h"
#include "support/error.h"

namespace migration {

// The one read-only statement that counts, for each key in order, the rows
// the clean-up's deletions of the project would delete or set to NULL
// through it and that the clean-up does not delete itself; it has
// `placeholders` places, each bound to the project id.
struct ReachCount {
  std::string Sql;
  size_t Placeholders = 0;
};
ReachCount reachCountStatement(const std::vector<ReachingKey>& keys);

// Counts what config.Plan.parts().ReachingKeys would reach and returns the refusal that
// names the first key reaching any row, its table and the count. Sends
// nothing when there is no such key.
support::Status refuseReachedRows(db::Transaction& txTarget, const MigrationConfig& config,
                                  CleanStatus& progress);

}  // namespace migration
