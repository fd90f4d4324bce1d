// The transactional frame of a run: begin source then target, run the five
// steps in order, commit target then source; on any failure roll back what
// was begun and not yet finished, target first, then write one line on what the
// target holds after the failure (the caller's failure line follows it).
#pragma once

#include "migration/config.h"
#include "support/error.h"

namespace migration {

support::Status migrateProject(const MigrationConfig& config);

}  // namespace migration
