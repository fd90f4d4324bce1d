#include "migration/target_checks.h"

#include <fmt/format.h>

namespace migration {

support::Status refuseChangedValues(db::Transaction& txTarget, const db::ExecResult& result,
                                    std::string_view table, uint64_t sourceID) {
  if (result.Warnings == 0) return support::ok();
  auto warnings = txTarget.warnings();
  if (!warnings) return warnings.error();
  for (const db::Warning& w : *warnings) {
    if (w.Level == "Note") continue;
    return support::Error(fmt::format("the target changed the copy of {} id {}: {} {}: {}", table,
                                      sourceID, w.Level, w.Code, w.Message));
  }
  return support::ok();
}

}  // namespace migration
