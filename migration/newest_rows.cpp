#include "migration/newest_rows.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "migration/tables.h"
#include "support/digits.h"

namespace migration {
namespace {

constexpr std::array<std::string_view, 3> kDateTimeColumns = {"message_timestamp", "received_at",
                                                              "created_at"};

using Newest = std::array<std::optional<std::string>, kDateTimeColumns.size()>;

// The text of a DATETIME(6), "YYYY-MM-DD HH:MM:SS.ffffff", whose fixed width orders it as time;
// a zero date or month orders nothing.
bool readable(const std::string& text) {
  constexpr std::string_view kShape = "0000-00-00 00:00:00.000000";
  if (text.size() != kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    if ((kShape[i] == '0') != support::isDigit(text[i])) return false;
    if (kShape[i] != '0' && text[i] != kShape[i]) return false;
  }
  return text.compare(5, 2, "00") != 0 && text.compare(8, 2, "00") != 0;
}

// The newest value of each date-time column among the project's parents, in the session's own
// terms (a TIMESTAMP in its zone), as the copy reads them; text columns are read as date-times
// where they hold one.
support::Result<Newest> newestOf(db::Handle& handle, uint64_t projectID) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < kDateTimeColumns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += fmt::format("MAX(CAST({} AS DATETIME(6)))", kDateTimeColumns[i]);
  }
  sql += fmt::format(" FROM {} WHERE project_id = {}", kStreamMessages.Name, projectID);
  ASSIGN_OR_RETURN(const std::vector<db::TextRow> rows, handle.inspect(sql));
  Newest newest;
  if (rows.size() != 1 || rows.front().size() != newest.size()) return newest;
  for (size_t i = 0; i < newest.size(); ++i) {
    const auto& value = rows.front()[i];
    if (value && readable(*value)) newest[i] = value;
  }
  return newest;
}

std::string_view shown(const std::string& value) {
  std::string_view text = value;
  if (text.ends_with(".000000")) text.remove_suffix(7);
  return text;
}

}  // namespace

support::Result<std::optional<std::string>> newerTargetRefusal(db::Handle& source,
                                                               db::Handle& target,
                                                               uint64_t projectID) {
  ASSIGN_OR_RETURN_WRAPPED(const Newest inTarget, "target", newestOf(target, projectID));
  bool any = false;
  for (const auto& value : inTarget) any = any || value.has_value();
  if (!any) return std::nullopt;
  ASSIGN_OR_RETURN_WRAPPED(const Newest inSource, "source", newestOf(source, projectID));

  std::optional<size_t> shownColumn;
  for (size_t i = 0; i < kDateTimeColumns.size(); ++i) {
    const auto& t = inTarget[i];
    const auto& s = inSource[i];
    if (!t || !s) continue;
    if (*t <= *s) return std::nullopt;
    if (!shownColumn) shownColumn = i;
  }
  if (!shownColumn) return std::nullopt;
  const size_t i = *shownColumn;
  return fmt::format(
      "Refusing to replace project {}: the target {} holds messages newer than the newest in the "
      "source {} ({} {} against {}); -source and -target may be swapped. Nothing was deleted",
      projectID, target.describe(), source.describe(), kDateTimeColumns[i], shown(*inTarget[i]),
      shown(*inSource[i]));
}

}  // namespace migration
