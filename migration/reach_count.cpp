#include "internal/reach_count.h"

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

#include "internal/plan_parts.h"
#include "internal/schema_facts.h"
#include "migration/tables.h"
#include "support/ascii_case.h"

namespace migration {
namespace {

using support::Error;
using support::Status;

const Table* messageTable(std::string_view name) {
  for (const Table* table : kMessageTables) {
    if (table->Name == name) return table;
  }
  return nullptr;
}

// The message table a key's referencing side is, when it is one.
const Table* referencingTable(const ReachingKey& key) {
  return key.Schema.empty() ? messageTable(key.Table) : nullptr;
}

std::string displayName(const ReachingKey& key) {
  return key.Schema.empty() ? key.Table : key.Schema + "." + key.Table;
}

// The clean-up's own rows of `table` as a condition on the alias `alias`,
// with one place for the project id: its deletions select them so.
std::string ownRows(const Table& table, std::string_view alias) {
  if (&table == &kStreamContents) {
    return fmt::format("{}.main_message_id IN (SELECT id FROM {} WHERE project_id = ?)", alias,
                       kStreamMessages.Name);
  }
  return fmt::format("{}.project_id = ?", alias);
}

// Where `table` comes in the clean-up's deletions: children first.
size_t deletionIndex(const Table& table) {
  auto order = std::views::reverse(kMessageTables);
  return static_cast<size_t>(std::ranges::find(order, &table) - order.begin());
}

// A key that sets the column the clean-up selects `referencing`'s rows by to
// NULL before that table's own deletion runs takes those rows out of it: they
// stay behind, changed, though the clean-up names them.
bool cutsOwnRowsLoose(const ReachingKey& key, const Table& referencing, const Table& referenced) {
  if (!key.SetsNull || deletionIndex(referencing) < deletionIndex(referenced)) return false;
  const std::string_view selector =
      &referencing == &kStreamContents ? "main_message_id" : "project_id";
  return std::ranges::any_of(key.Columns, [&](const std::string& column) {
    return support::equalsIgnoringAsciiCase(column, selector);
  });
}

}  // namespace

ReachCount reachCountStatement(const std::vector<ReachingKey>& keys) {
  ReachCount count;
  std::string columns;
  for (const ReachingKey& key : keys) {
    // The checks name only keys into the four tables.
    const Table* referenced = messageTable(key.ReferencedTable);
    if (!referenced) referenced = &kStreamMessages;
    std::string match;
    for (size_t i = 0; i < key.Columns.size() && i < key.ReferencedColumns.size(); ++i) {
      match += fmt::format(" AND r.{} = x.{}", backQuoted(key.Columns[i]),
                           backQuoted(key.ReferencedColumns[i]));
    }
    std::string one =
        fmt::format("SELECT COUNT(*) FROM {}{} r WHERE EXISTS (SELECT 1 FROM {} x WHERE {}{})",
                    key.Schema.empty() ? "" : backQuoted(key.Schema) + ".", backQuoted(key.Table),
                    referenced->Name, ownRows(*referenced, "x"), match);
    ++count.Placeholders;
    const Table* referencing = referencingTable(key);
    if (referencing && !cutsOwnRowsLoose(key, *referencing, *referenced)) {
      // A row whose selecting column is NULL is no row of the clean-up's.
      one += fmt::format(" AND NOT (({}) <=> 1)", ownRows(*referencing, "r"));
      ++count.Placeholders;
    }
    if (!columns.empty()) columns += ", ";
    columns += "(" + one + ")";
  }
  count.Sql = "SELECT " + columns;
  return count;
}

Status refuseReachedRows(db::Transaction& txTarget, const MigrationConfig& config,
                         CleanStatus& progress) {
  if (config.Plan.parts().ReachingKeys.empty()) return support::ok();
  const ReachCount count = reachCountStatement(config.Plan.parts().ReachingKeys);
  const std::vector<values::Param> args(count.Placeholders, values::Param::of(config.ProjectID));
  progress.statement("SELECT", config.Plan.parts().ReachingKeys.front().Table);
  ASSIGN_OR_RETURN_WRAPPED(db::Rows rows, "failed to count the rows the foreign keys reach",
                           txTarget.query(count.Sql, args));
  std::vector<uint64_t> reached;
  values::UInt64 n;
  if (rows.next()) {
    for (size_t i = 0; i < config.Plan.parts().ReachingKeys.size(); ++i) {
      RETURN_IF_ERROR(rows.read(i, n));
      reached.push_back(n.Value);
    }
  }
  RETURN_IF_ERROR(rows.status());
  rows.close();
  for (size_t i = 0; i < reached.size(); ++i) {
    if (reached[i] == 0) continue;
    const ReachingKey& key = config.Plan.parts().ReachingKeys[i];
    const std::string table = displayName(key);
    return Error(fmt::format(
        "Target table {0} has foreign key {1} ON DELETE {2} into {3}, so the clean-up's "
        "deletions would {4} {5} {6} of {0} that it never names; drop the key or make it ON "
        "DELETE RESTRICT",
        table, key.Name, key.SetsNull ? "SET NULL" : "CASCADE", key.ReferencedTable,
        key.SetsNull ? "set references to NULL in" : "also delete", reached[i],
        reached[i] == 1 ? "row" : "rows"));
  }
  return support::ok();
}

}  // namespace migration
