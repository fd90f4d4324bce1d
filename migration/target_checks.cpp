#include "internal/target_checks.h"

#include <fmt/format.h>

namespace migration {
namespace {

// The notes by which a server tells of a bound value it cut (trailing blanks beyond a
// column's length, a decimal's digits): a change like any warning's.
bool tellsOfACut(const db::Warning& w) {
  constexpr unsigned kDataTruncated = 1265;
  constexpr unsigned kTruncatedWrongValue = 1292;
  return w.Code == kDataTruncated || w.Code == kTruncatedWrongValue;
}

}  // namespace

support::Status refuseChangedValues(db::Transaction& txTarget, const db::ExecResult& result,
                                    std::string_view table, uint64_t sourceID) {
  if (result.Warnings == 0) return support::ok();
  ASSIGN_OR_RETURN(const std::vector<db::Warning> warnings, txTarget.warnings());
  // SHOW WARNINGS lists at most max_error_count conditions: one not listed is one not seen.
  if (warnings.size() < result.Warnings) {
    return support::Error(
        fmt::format("the target listed {} of the {} conditions it counted for the copy of {} id "
                    "{} (is max_error_count lower?), so a changed value could pass unseen",
                    warnings.size(), result.Warnings, table, sourceID));
  }
  for (const db::Warning& w : warnings) {
    if (w.Level == "Note" && !tellsOfACut(w)) continue;
    return support::Error(fmt::format("the target changed the copy of {} id {}: {} {}: {}", table,
                                      sourceID, w.Level, w.Code, w.Message));
  }
  return support::ok();
}

support::Result<uint64_t> reportedNewID(const db::ExecResult& result, std::string_view rowWord,
                                        uint64_t sourceID) {
  // An id filled by a trigger or a sequence default is not reported;
  // mapping it as 0 would point every child at no parent.
  if (result.LastInsertID == 0) {
    return support::Error(
        fmt::format("the target reported no new id for the copy of {} id {} (is its id filled by a "
                    "trigger or a sequence instead of AUTO_INCREMENT?)",
                    rowWord, sourceID));
  }
  return static_cast<uint64_t>(result.LastInsertID);
}

}  // namespace migration
