// The run configuration, filled once by the entry point and read by every step.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "migration/text_binds.h"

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
  // Found by the checks before the run; refused once the source shows rows to copy into them.
  std::vector<MissingColumn> MissingTargetColumns;
};

}  // namespace migration
