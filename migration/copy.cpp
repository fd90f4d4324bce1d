#include "internal/copy.h"

#include <fmt/format.h>

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "internal/bind_checks.h"
#include "internal/plan_parts.h"
#include "internal/status_line.h"
#include "internal/target_checks.h"
#include "migration/tables.h"
#include "support/quote.h"
#include "terminal/log.h"
#include "values/value.h"

namespace migration {

using support::Result;
using support::Status;

namespace {

// One column's value, in the slot of its kind; the other slots stay unused.
struct ColumnValue {
  values::UInt64 AsUInt64;
  values::Int64 AsInt64;
  values::Text AsText;
  values::NullableText AsNullableText;
  values::NullableInt32 AsNullableInt32;
};

Status readColumn(db::Rows& rows, size_t index, const Column& column, ColumnValue& v) {
  // Normalised columns are Text, read straight into the form they are bound in.
  if (column.Role == ColumnRole::Normalised) return rows.readFormattedTimestamp(index, v.AsText);
  switch (column.Kind) {
    case ValueKind::UInt64:
      return rows.read(index, v.AsUInt64);
    case ValueKind::Int64:
      return rows.read(index, v.AsInt64);
    case ValueKind::Text:
      return rows.read(index, v.AsText);
    case ValueKind::NullableText:
      return rows.read(index, v.AsNullableText);
    case ValueKind::NullableInt32:
      return rows.read(index, v.AsNullableInt32);
  }
  return support::ok();
}

values::Param paramOf(ValueKind kind, const ColumnValue& v) {
  switch (kind) {
    case ValueKind::UInt64:
      return values::Param::of(v.AsUInt64);
    case ValueKind::Int64:
      return values::Param::of(v.AsInt64);
    case ValueKind::Text:
      return values::Param::of(v.AsText);
    case ValueKind::NullableText:
      return values::Param::of(v.AsNullableText);
    case ValueKind::NullableInt32:
      return values::Param::of(v.AsNullableInt32);
  }
  return values::Param::null();
}

// Where a table's description places the columns the copy acts on.
struct Layout {
  size_t IDColumn = 0;
  std::optional<size_t> MainMessageColumn;
  bool RecordsNewID = false;
};

Layout layoutOf(const Table& table) {
  Layout layout;
  for (size_t i = 0; i < table.Columns.size(); ++i) {
    switch (table.Columns[i].Role) {
      case ColumnRole::MappedID:
        layout.RecordsNewID = true;
        [[fallthrough]];
      case ColumnRole::ID:
        layout.IDColumn = i;
        break;
      case ColumnRole::MainMessageID:
        layout.MainMessageColumn = i;
        break;
      case ColumnRole::Plain:
      case ColumnRole::Uid:
      case ColumnRole::Normalised:
        break;
    }
  }
  return layout;
}

// Reads the row's columns in order; a value that cannot be read names the row, by its id once
// that is read, so the operator can find it among the many copied.
Status readRow(db::Rows& rows, const Table& table, size_t idColumn,
               std::vector<ColumnValue>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (auto st = readColumn(rows, i, table.Columns[i], values[i]); !st) {
      if (i <= idColumn) {
        return support::Error::wrap(fmt::format("failed to read a row of {}", table.Name),
                                    st.error());
      }
      return support::Error::wrap(
          fmt::format("failed to read {} id {}", table.Name, values[idColumn].AsUInt64.Value),
          st.error());
    }
  }
  return support::ok();
}

// Returns the new id of the parent `mainMessageID` of `table`'s row `id`, or
// null after the warning line when that parent was not copied.
const uint64_t* findParent(const Table& table, uint64_t id, uint64_t mainMessageID,
                           const IDMap& parentIDs) {
  const uint64_t* found = parentIDs.find(mainMessageID);
  if (found == nullptr) {
    terminal::logf("Warning: main_message_id {} not found in mapping, skipping {} id {}",
                   mainMessageID, table.RowWord, id);
  }
  return found;
}

// A column's bound value as the target column needs it (TextBinds).
Status bindText(const Table& table, size_t index, uint64_t id, const TextBind& bind,
                values::Param& arg) {
  auto changed = [&](std::string_view value, std::string_view why) {
    return support::Error(
        fmt::format("the target would store {}.{} {} of the copy of {} id {} as another value with "
                    "no warning: {}",
                    table.Name, table.Columns[index].Name, value, table.Name, id, why));
  };
  if (arg.Kind == values::Param::Type::Null && bind.NullFails) {
    return changed("NULL", "a TIMESTAMP NOT NULL column stores the current time for NULL");
  }
  if (arg.Kind != values::Param::Type::Text) return support::ok();
  if (bind.Applies == TextBind::Rule::YearZeroAsFourDigits) {
    if (arg.Bytes == "0") arg = values::Param::of(std::string_view("0000"));
    return support::ok();
  }
  if (auto why = boundTextChange(arg.Bytes, bind)) return changed(support::quote(arg.Bytes), *why);
  return support::ok();
}

// Binds every column of the row but its id, as the column's role says.
void bindRow(const Table& table, const std::vector<ColumnValue>& values, uint64_t newMainMessageID,
             std::optional<uint64_t> newUID, std::vector<values::Param>& args) {
  for (size_t i = 1; i < values.size(); ++i) {
    const Column& column = table.Columns[i];
    const ColumnValue& v = values[i];
    switch (column.Role) {
      case ColumnRole::MainMessageID:
        args[i - 1] = values::Param::of(newMainMessageID);
        break;
      case ColumnRole::Uid:
        args[i - 1] = values::Param::of(newUID.value_or(v.AsUInt64.Value));
        break;
      case ColumnRole::ID:
      case ColumnRole::MappedID:
      case ColumnRole::Plain:
      case ColumnRole::Normalised:
        args[i - 1] = paramOf(column.Kind, v);
        break;
    }
  }
}

// Prepared at the first insert, so a step with nothing to insert sends nothing to the target.
Result<db::ExecResult> executeInsert(db::Transaction& txTarget, std::string_view sql,
                                     std::optional<db::Statement>& insert,
                                     std::span<const values::Param> args) {
  if (!insert) {
    ASSIGN_OR_RETURN(db::Statement prepared, txTarget.prepare(sql));
    insert.emplace(std::move(prepared));
  }
  return insert->execute(args);
}

// Returns how many rows of the project the read statement of `table` will select, so that the
// progress can show how far the copy got. Read-only, in the source transaction.
Result<uint64_t> countRows(const Table& table, db::Transaction& txSource,
                           std::span<const values::Param> queryArgs) {
  ASSIGN_OR_RETURN(db::Rows rows, txSource.query(table.CountSql, queryArgs));
  values::UInt64 count;
  // Walked to its end, so the connection is free for the next statement.
  for (bool first = true; rows.next(); first = false) {
    if (!first) continue;
    RETURN_IF_ERROR(rows.read(0, count));
  }
  RETURN_IF_ERROR(rows.status());
  return count.Value;
}

// Copies `table`'s rows of the project, `total` of them as counted, and returns how many it
// inserted. A child table's rows are re-pointed through `parentIDs`, those whose parent is not
// there counted in `skipped`; the parent table's new ids go into `newIDs`.
Result<int64_t> copyRows(const Table& table, uint64_t total, db::Transaction& txSource,
                         db::Transaction& txTarget, const MigrationConfig& config,
                         const IDMap* parentIDs, IDMap* newIDs, uint64_t* skipped) {
  const values::Param queryArgs[] = {values::Param::of(config.ProjectID)};
  CopyStatus progress(table.Name, total);
  ASSIGN_OR_RETURN(db::Rows rows, txSource.query(table.SelectSql, queryArgs));

  const Layout layout = layoutOf(table);
  const size_t columns = table.Columns.size();
  // Every value is overwritten by each row's read; reusing them keeps their buffers.
  std::vector<ColumnValue> values(columns);
  std::vector<values::Param> args(columns - 1);
  std::optional<db::Statement> insert;
  std::vector<std::pair<size_t, TextBind>> textBinds;
  std::vector<size_t> dateTimesAsText;
  for (const TextBinds::Entry& e : config.Plan.parts().Binds.Columns) {
    if (e.Table != table.Name) continue;
    textBinds.emplace_back(e.Column, e.Bind);
    if (e.Bind.DateTimeAsText) dateTimesAsText.push_back(e.Column);
  }
  int64_t count = 0;

  while (rows.next()) {
    // The whole row is read before its parent is looked up, so a row that
    // would be skipped still fails the copy when it cannot be read.
    RETURN_IF_ERROR(readRow(rows, table, layout.IDColumn, values));
    // The copy writes no date-time that names another than the source's.
    for (size_t index : dateTimesAsText) RETURN_IF_ERROR(rows.refuseRolledOverTime(index));
    const uint64_t id = values[layout.IDColumn].AsUInt64.Value;
    uint64_t newMainMessageID = 0;
    if (layout.MainMessageColumn) {
      const uint64_t* found =
          findParent(table, id, values[*layout.MainMessageColumn].AsUInt64.Value, *parentIDs);
      if (found == nullptr) {
        ++*skipped;
        progress.tick();
        continue;
      }
      newMainMessageID = *found;
    }
    bindRow(table, values, newMainMessageID, config.NewUID, args);
    for (const auto& [index, bind] : textBinds) {
      RETURN_IF_ERROR(bindText(table, index, id, bind, args[index - 1]));
    }
    ASSIGN_OR_RETURN(const db::ExecResult result,
                     executeInsert(txTarget, table.InsertSql, insert, args));
    RETURN_IF_ERROR(refuseChangedValues(txTarget, result, table.Name, id));
    if (layout.RecordsNewID) {
      ASSIGN_OR_RETURN(const uint64_t newID, reportedNewID(result, table.RowWord, id));
      newIDs->set(id, newID);
    }
    ++count;
    progress.tick();
  }
  RETURN_IF_ERROR(rows.status());
  return count;
}

}  // namespace

Result<RowCounts> countProjectRows(db::Transaction& txSource, const MigrationConfig& config) {
  const values::Param queryArgs[] = {values::Param::of(config.ProjectID)};
  RowCounts counts;
  CleanStatus progress;
  for (size_t i = 0; i < kMessageTables.size(); ++i) {
    const Table& table = *kMessageTables[i];
    progress.statement("counting rows", table.Name);
    ASSIGN_OR_RETURN_WRAPPED(counts[i], fmt::format("failed to count the rows of {}", table.Name),
                             countRows(table, txSource, queryArgs));
  }
  return counts;
}

Result<IDMap> migrateStreamMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                    const MigrationConfig& config, const RowCounts& counts) {
  IDMap oldToNewID;
  RETURN_IF_ERROR(copyRows(kStreamMessages, counts[0], txSource, txTarget, config, nullptr,
                           &oldToNewID, nullptr));
  return oldToNewID;
}

Result<int64_t> migrateStreamContents(db::Transaction& txSource, db::Transaction& txTarget,
                                      const MigrationConfig& config, const IDMap& idMap,
                                      const RowCounts& counts, uint64_t& skipped) {
  return copyRows(kStreamContents, counts[1], txSource, txTarget, config, &idMap, nullptr,
                  &skipped);
}

Result<int64_t> migrateContextMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                       const MigrationConfig& config, const IDMap& idMap,
                                       const RowCounts& counts, uint64_t& skipped) {
  return copyRows(kContextMessages, counts[2], txSource, txTarget, config, &idMap, nullptr,
                  &skipped);
}

Result<int64_t> migrateTaskMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                    const MigrationConfig& config, const IDMap& idMap,
                                    const RowCounts& counts, uint64_t& skipped) {
  return copyRows(kTaskMessages, counts[3], txSource, txTarget, config, &idMap, nullptr, &skipped);
}

}  // namespace migration
