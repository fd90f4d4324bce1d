// The run configuration, filled once by the entry point and read by every step.
#pragma once

#include <cstdint>
#include <optional>

#include "migration/copy_plan.h"

namespace db {
class Handle;
}

namespace migration {

struct MigrationConfig {
  uint64_t ProjectID = 0;          // never 0 once a run starts
  std::optional<uint64_t> NewUID;  // absent: every row keeps its own uid
  db::Handle* SourceDB = nullptr;  // lent by the entry point
  db::Handle* TargetDB = nullptr;
  CopyPlan Plan;  // what the checks before the run found
};

}  // namespace migration
