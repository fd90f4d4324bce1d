// The run configuration, filled once by the entry point and read by every step.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "migration/reaching_keys.h"
#include "migration/text_binds.h"
#include "migration/timestamp_zones.h"

namespace db {
class Handle;
}

namespace migration {

// A column the target table lacks though the copy's insert names it.
struct MissingColumn {
  std::string_view Table;
  std::string_view Column;
};

struct MigrationConfig {
  uint64_t ProjectID = 0;          // never 0 once a run starts
  std::optional<uint64_t> NewUID;  // absent: every row keeps its own uid
  db::Handle* SourceDB = nullptr;  // lent by the entry point
  db::Handle* TargetDB = nullptr;
  TextBinds Binds;  // found by the checks before the run
  // The sessions judged by their offsets over the project's TIMESTAMP values before step 0.
  TimestampZones Zones;
  // Counted by the clean-up before it deletes; found by the checks.
  std::vector<ReachingKey> ReachingKeys;
  // Found by the checks before the run; refused once the source shows rows to copy into them.
  std::vector<MissingColumn> MissingTargetColumns;
  // The target writes its binary log as statements, which refuses row changes at read
  // committed: its transaction keeps the session's isolation level.
  bool TargetLogsStatements = false;
};

}  // namespace migration
