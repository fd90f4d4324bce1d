// The parts of a CopyPlan, as the checks before the run fill them and the run's steps read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/reaching_keys.h"
#include "internal/text_binds.h"
#include "internal/timestamp_zones.h"
#include "migration/copy_plan.h"

namespace migration {

// A column the target table lacks though the copy's insert names it.
struct MissingColumn {
  std::string_view Table;
  std::string_view Column;
};

struct PlanParts {
  TextBinds Binds;
  // The sessions judged by their offsets over the project's TIMESTAMP values before step 0.
  TimestampZones Zones;
  // Counted by the clean-up before it deletes.
  std::vector<ReachingKey> ReachingKeys;
  // Refused once the source shows rows to copy into them.
  std::vector<MissingColumn> MissingTargetColumns;
  std::vector<std::string> Warnings;  // "Warning: ..." lines to write before step 0
  // The target writes its binary log as statements, which refuses row changes at read
  // committed: its transaction keeps the session's isolation level.
  bool TargetLogsStatements = false;
};

}  // namespace migration
