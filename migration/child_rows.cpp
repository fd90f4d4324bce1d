/*
 * Copies one child table's rows for a project from the source transaction to the target, giving
 * each row its parent's new id. The table's column specs drive it: a column's kind selects the
 * slot its value is read into and bound from, and its role decides whether that value is replaced.
 * Column 0 is read but not inserted. Rows whose parent is not in the id map are logged and
 * skipped, and the first error ends the copy.
 */
#include <optional>
#include <string>
#include <vector>

#include "migration/steps.h"
#include "migration/target_checks.h"
#include "support/log.h"
#include "support/progress.h"

namespace migration {

using support::Result;
using support::Status;

namespace {

// One column's value, in the slot of its kind; the other slots stay unused.
struct ColumnValue {
  db::UInt64 U;
  db::Int64 I;
  db::Text T;
  db::NullableText NT;
  db::NullableInt32 N32;
};

Status readColumn(db::Rows& rows, size_t index, const ColumnSpec& column, ColumnValue& v) {
  // Normalised columns are Text, read straight into the form they are bound in.
  if (column.Role == ColumnRole::Normalised) return rows.readFormattedTimestamp(index, v.T);
  switch (column.Kind) {
    case ValueKind::UInt64:
      return rows.read(index, v.U);
    case ValueKind::Int64:
      return rows.read(index, v.I);
    case ValueKind::Text:
      return rows.read(index, v.T);
    case ValueKind::NullableText:
      return rows.read(index, v.NT);
    case ValueKind::NullableInt32:
      return rows.read(index, v.N32);
  }
  return support::ok();
}

// Has to pick the same slot that readColumn filled. A Normalised column is read into T whatever
// its kind says, so its kind must be Text or an unread slot would be bound.
db::Param paramOf(ValueKind kind, const ColumnValue& v) {
  switch (kind) {
    case ValueKind::UInt64:
      return db::Param::of(v.U);
    case ValueKind::Int64:
      return db::Param::of(v.I);
    case ValueKind::Text:
      return db::Param::of(v.T);
    case ValueKind::NullableText:
      return db::Param::of(v.NT);
    case ValueKind::NullableInt32:
      return db::Param::of(v.N32);
  }
  return db::Param::null();
}

}  // namespace

Result<int64_t> migrateChildRows(const ChildTable& table, db::Transaction& txSource,
                                 db::Transaction& txTarget, const MigrationConfig& config,
                                 const IdMap& idMap) {
  const db::Param queryArgs[] = {db::Param::of(config.ProjectID)};
  auto rows = txSource.query(table.SelectSql, queryArgs);
  if (!rows) return rows.error();

  int64_t count = 0;
  const size_t columns = table.Columns.size();
  std::vector<ColumnValue> values(columns);
  // One less than the columns because column 0 is not bound. The table needs at least one column,
  // or the size would wrap.
  std::vector<db::Param> args(columns - 1);
  // Both columns are read from the U slot further down, so their kind must be UInt64. Without a
  // column of that role the index stays 0.
  size_t idColumn = 0;
  size_t mainMessageColumn = 0;
  for (size_t i = 0; i < columns; ++i) {
    if (table.Columns[i].Role == ColumnRole::Id) idColumn = i;
    if (table.Columns[i].Role == ColumnRole::MainMessageId) mainMessageColumn = i;
  }
  std::optional<db::Statement> insert;
  support::Progress progress(table.Name);

  while (rows->next()) {
    // The whole row is read before its parent is looked up, so a row that
    // would be skipped still fails the copy when it cannot be read.
    for (size_t i = 0; i < columns; ++i) {
      if (auto st = readColumn(*rows, i, table.Columns[i], values[i]); !st) {
        return st.error();
      }
    }
    const uint64_t id = values[idColumn].U.Value;
    const uint64_t mainMessageID = values[mainMessageColumn].U.Value;
    const uint64_t* newMainMessageID = idMap.find(mainMessageID);
    if (newMainMessageID == nullptr) {
      support::logf("Warning: main_message_id {} not found in mapping, skipping {} id {}",
                    mainMessageID, table.RowWord, id);
      progress.tick();
      continue;
    }
    for (size_t i = 1; i < columns; ++i) {
      const ColumnSpec& column = table.Columns[i];
      ColumnValue& v = values[i];
      switch (column.Role) {
        case ColumnRole::MainMessageId:
          args[i - 1] = db::Param::of(*newMainMessageID);
          break;
        case ColumnRole::Uid:
          // A configured NewUID replaces every row's uid; otherwise the source's own is kept.
          args[i - 1] = db::Param::of(config.NewUID.value_or(v.U.Value));
          break;
        case ColumnRole::Id:
        case ColumnRole::Plain:
        case ColumnRole::Normalised:
          args[i - 1] = paramOf(column.Kind, v);
          break;
      }
    }
    // Prepared at the first row that has a parent and reused after that, so a table with nothing
    // to insert prepares nothing.
    if (!insert) {
      auto prepared = txTarget.prepare(table.InsertSql);
      if (!prepared) return prepared.error();
      insert.emplace(std::move(*prepared));
    }
    auto result = insert->execute(args);
    if (!result) return result.error();
    if (auto st = refuseChangedValues(txTarget, *result, table.Name, id); !st) return st.error();
    ++count;
    progress.tick();
  }
  // The loop also ends when reading fails, so without this check a partial copy would be returned
  // as a complete one.
  if (auto st = rows->err(); !st) return st.error();
  return count;
}

}  // namespace migration
