// The transactional frame of a run: begin source then target, run the five
// steps in order, commit target then source; on any failure roll back what
// was begun and not yet finished, target first.
#pragma once

#include "migration/config.h"
#include "support/error.h"

namespace migration {

support::Status migrateProject(const MigrationConfig& config);

}  // namespace migration
