#include "migration/newest_rows.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "migration/tables.h"
#include "support/integers.h"

namespace migration {
namespace {

constexpr std::array<std::string_view, 3> kDateTimeColumns = {"message_timestamp", "received_at",
                                                              "created_at"};

using Newest = std::array<std::optional<std::string>, kDateTimeColumns.size()>;

struct NewestRows {
  Newest Values;
  uint64_t Rows = 0;
};

// The newest value of each date-time column among the project's parents, as the session reads
// them (a TIMESTAMP in its zone), NULL lowest: "YYYY-MM-DD HH:MM:SS.ffffff", whose fixed width
// orders it as time, zero dates lowest of all dates; text columns are read as date-times where
// they hold one. And the number of parents.
support::Result<NewestRows> newestOf(db::Handle& handle, uint64_t projectID) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < kDateTimeColumns.size(); ++i) {
    sql += fmt::format("MAX(CAST({} AS DATETIME(6))), ", kDateTimeColumns[i]);
  }
  sql += fmt::format("COUNT(*) FROM {} WHERE project_id = {}", kStreamMessages.Name, projectID);
  ASSIGN_OR_RETURN(const std::vector<db::TextRow> rows, handle.queryText(sql));
  NewestRows newest;
  if (rows.size() != 1 || rows.front().size() != newest.Values.size() + 1) return newest;
  for (size_t i = 0; i < newest.Values.size(); ++i) newest.Values[i] = rows.front()[i];
  if (const auto& count = rows.front().back()) {
    newest.Rows = support::parseDecimal<uint64_t>(*count, false).value_or(0);
  }
  return newest;
}

// The latest value a copy of the source's newest `value` can hold: the copy cuts a fraction or
// keeps it, and writes a zero date as the zero time value, 0001-01-01, or keeps it. The source's
// own fraction counts, so a target that holds the source's values as they are (loaded another
// way, or copied with parseTime off) is not taken for a newer one.
std::optional<std::string> ceilingOf(const std::optional<std::string>& value) {
  if (value && *value == "0000-00-00 00:00:00.000000") {
    return std::string("0001-01-01 00:00:00.000000");
  }
  return value;
}

std::string_view shown(const std::optional<std::string>& value) {
  if (!value) return "NULL";
  std::string_view text = *value;
  if (text.ends_with(".000000")) text.remove_suffix(7);
  return text;
}

}  // namespace

support::Result<std::optional<std::string>> newerTargetRefusal(db::Handle& source,
                                                               db::Handle& target,
                                                               uint64_t projectID) {
  ASSIGN_OR_RETURN_WRAPPED(const NewestRows inTarget, "target", newestOf(target, projectID));
  bool any = false;
  for (const auto& value : inTarget.Values) any = any || value.has_value();
  if (!any) return std::nullopt;
  ASSIGN_OR_RETURN_WRAPPED(const NewestRows inSource, "source", newestOf(source, projectID));
  // The rule of the source without the project decides, after the clean-up.
  if (inSource.Rows == 0) return std::nullopt;

  for (size_t i = 0; i < kDateTimeColumns.size(); ++i) {
    const auto& t = inTarget.Values[i];
    const auto written = ceilingOf(inSource.Values[i]);
    if (!t || (written && *t <= *written)) continue;
    return fmt::format(
        "Refusing to replace project {0}: the target {1} holds messages newer than any the "
        "source {2} would copy ({3} {4} against {5}); -source and -target may be swapped. "
        "Nothing was deleted. If the replacement is intended, remove the target's copy of "
        "project {0} first (README: Removing a project's copy from a target) and run again",
        projectID, target.describe(), source.describe(), kDateTimeColumns[i], shown(t),
        shown(written));
  }
  return std::nullopt;
}

}  // namespace migration
