#include "migration/copy.h"

#include <optional>
#include <vector>

#include "db/value.h"
#include "migration/tables.h"
#include "migration/target_checks.h"
#include "support/log.h"
#include "support/progress.h"

namespace migration {

using support::Result;
using support::Status;

namespace {

// One column's value, in the slot of its kind; the other slots stay unused.
struct ColumnValue {
  db::UInt64 AsUInt64;
  db::Int64 AsInt64;
  db::Text AsText;
  db::NullableText AsNullableText;
  db::NullableInt32 AsNullableInt32;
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

db::Param paramOf(ValueKind kind, const ColumnValue& v) {
  switch (kind) {
    case ValueKind::UInt64:
      return db::Param::of(v.AsUInt64);
    case ValueKind::Int64:
      return db::Param::of(v.AsInt64);
    case ValueKind::Text:
      return db::Param::of(v.AsText);
    case ValueKind::NullableText:
      return db::Param::of(v.AsNullableText);
    case ValueKind::NullableInt32:
      return db::Param::of(v.AsNullableInt32);
  }
  return db::Param::null();
}

// Where a table's description places the columns the copy acts on.
struct Layout {
  size_t IdColumn = 0;
  std::optional<size_t> MainMessageColumn;
  bool RecordsNewID = false;
};

Layout layoutOf(const Table& table) {
  Layout layout;
  for (size_t i = 0; i < table.Columns.size(); ++i) {
    switch (table.Columns[i].Role) {
      case ColumnRole::MappedId:
        layout.RecordsNewID = true;
        [[fallthrough]];
      case ColumnRole::Id:
        layout.IdColumn = i;
        break;
      case ColumnRole::MainMessageId:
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

// One table's copy in progress. The row's values and the insert's
// parameters are kept across rows: each row's read overwrites every value,
// and reusing them keeps their buffers.
class TableCopy {
 public:
  TableCopy(const Table& table, db::Transaction& txTarget, const MigrationConfig& config,
            const IdMap* parentIDs, IdMap* newIDs)
      : table_(table),
        txTarget_(txTarget),
        config_(config),
        parentIDs_(parentIDs),
        newIDs_(newIDs),
        layout_(layoutOf(table)),
        values_(table.Columns.size()),
        args_(table.Columns.size() - 1),
        progress_(table.Name) {}

  // Copies every row of `rows`; returns how many it inserted.
  Result<int64_t> copyAll(db::Rows& rows) {
    int64_t count = 0;
    while (rows.next()) {
      // The whole row is read before its parent is looked up, so a row that
      // would be skipped still fails the copy when it cannot be read.
      if (auto st = readRow(rows); !st) return st.error();
      uint64_t newMainMessageID = 0;
      if (layout_.MainMessageColumn) {
        const uint64_t* found = findParent();
        if (found == nullptr) {
          progress_.tick();
          continue;
        }
        newMainMessageID = *found;
      }
      bindRow(newMainMessageID);
      if (auto st = insertRow(); !st) return st.error();
      ++count;
      progress_.tick();
    }
    if (auto st = rows.err(); !st) return st.error();
    return count;
  }

 private:
  uint64_t rowID() const { return values_[layout_.IdColumn].AsUInt64.Value; }

  Status readRow(db::Rows& rows) {
    for (size_t i = 0; i < values_.size(); ++i) {
      if (auto st = readColumn(rows, i, table_.Columns[i], values_[i]); !st) return st.error();
    }
    return support::ok();
  }

  // Returns the new id of the row's parent, or null after the warning line
  // when the parent was not copied.
  const uint64_t* findParent() const {
    const uint64_t mainMessageID = values_[*layout_.MainMessageColumn].AsUInt64.Value;
    const uint64_t* found = parentIDs_->find(mainMessageID);
    if (found == nullptr) {
      support::logf("Warning: main_message_id {} not found in mapping, skipping {} id {}",
                    mainMessageID, table_.RowWord, rowID());
    }
    return found;
  }

  // Binds every column but the id, as the column's role says.
  void bindRow(uint64_t newMainMessageID) {
    for (size_t i = 1; i < values_.size(); ++i) {
      const Column& column = table_.Columns[i];
      const ColumnValue& v = values_[i];
      switch (column.Role) {
        case ColumnRole::MainMessageId:
          args_[i - 1] = db::Param::of(newMainMessageID);
          break;
        case ColumnRole::Uid:
          args_[i - 1] = db::Param::of(config_.NewUID.value_or(v.AsUInt64.Value));
          break;
        case ColumnRole::Id:
        case ColumnRole::MappedId:
        case ColumnRole::Plain:
        case ColumnRole::Normalised:
          args_[i - 1] = paramOf(column.Kind, v);
          break;
      }
    }
  }

  // Inserts the bound row, refuses a copy the target changed, and records the
  // new id of a row whose children will need it.
  Status insertRow() {
    // Prepared at the first insert, so a step with nothing to insert sends nothing to the target.
    if (!insert_) {
      auto prepared = txTarget_.prepare(table_.InsertSql);
      if (!prepared) return prepared.error();
      insert_.emplace(std::move(*prepared));
    }
    auto result = insert_->execute(args_);
    if (!result) return result.error();
    const uint64_t id = rowID();
    if (auto st = refuseChangedValues(txTarget_, *result, table_.Name, id); !st) {
      return st.error();
    }
    if (!layout_.RecordsNewID) return support::ok();
    auto newID = reportedNewID(*result, table_.RowWord, id);
    if (!newID) return newID.error();
    newIDs_->set(id, *newID);
    return support::ok();
  }

  const Table& table_;
  db::Transaction& txTarget_;
  const MigrationConfig& config_;
  const IdMap* parentIDs_;  // for a child table
  IdMap* newIDs_;           // for the parent table
  const Layout layout_;
  std::vector<ColumnValue> values_;
  std::vector<db::Param> args_;
  std::optional<db::Statement> insert_;
  support::Progress progress_;
};

// Copies `table`'s rows of the project and returns how many it inserted. A
// child table's rows are re-pointed through `parentIDs`; the parent table's
// new ids go into `newIDs`.
Result<int64_t> copyRows(const Table& table, db::Transaction& txSource, db::Transaction& txTarget,
                         const MigrationConfig& config, const IdMap* parentIDs, IdMap* newIDs) {
  const db::Param queryArgs[] = {db::Param::of(config.ProjectID)};
  auto rows = txSource.query(table.SelectSql, queryArgs);
  if (!rows) return rows.error();
  // Made once the rows are there: its line counts the time since.
  TableCopy copy(table, txTarget, config, parentIDs, newIDs);
  return copy.copyAll(*rows);
}

}  // namespace

Result<IdMap> migrateStreamMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                    const MigrationConfig& config) {
  IdMap oldToNewID;
  auto copied = copyRows(kStreamMessages, txSource, txTarget, config, nullptr, &oldToNewID);
  if (!copied) return copied.error();
  return oldToNewID;
}

Result<int64_t> migrateStreamContents(db::Transaction& txSource, db::Transaction& txTarget,
                                      const MigrationConfig& config, const IdMap& idMap) {
  return copyRows(kStreamContents, txSource, txTarget, config, &idMap, nullptr);
}

Result<int64_t> migrateContextMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                       const MigrationConfig& config, const IdMap& idMap) {
  return copyRows(kContextMessages, txSource, txTarget, config, &idMap, nullptr);
}

Result<int64_t> migrateTaskMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                    const MigrationConfig& config, const IdMap& idMap) {
  return copyRows(kTaskMessages, txSource, txTarget, config, &idMap, nullptr);
}

}  // namespace migration
