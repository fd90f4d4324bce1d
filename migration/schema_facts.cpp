/*
 * Gathers one side's facts over a single connection with three statements: session settings,
 * cluster state, then table definitions. Each reader fills its own fields of a shared SideFacts,
 * and the first failure ends the read, so a partly filled struct is not handed out. Table and
 * column names become lower-case map keys, which means lookups must lower their names as well.
 */
#include "migration/schema_facts.h"

#include <fmt/format.h>

#include "migration/ascii_case.h"
#include "migration/tables.h"

namespace migration {
namespace {

using support::Error;
using support::Result;
using support::Status;

std::string tableList() {
  std::string list;
  for (const Table* table : kMessageTables) {
    if (!list.empty()) list += ", ";
    list += fmt::format("'{}'", table->Name);
  }
  return list;
}

// A NULL or absent cell becomes an empty text. Where NULL has a meaning of its own, as for Engine,
// Charset and Database, the readers copy the optional cell instead.
std::string text(const db::TextRow& row, size_t index) {
  return index < row.size() && row[index] ? *row[index] : std::string();
}

Status readSession(db::Handle& handle, SideFacts& facts) {
  auto session = handle.inspect(
      "SELECT @@character_set_results, @@session.time_zone, @@system_time_zone, "
      "DATABASE(), @@lower_case_table_names");
  if (!session) return session.error();
  if (session->size() != 1 || session->front().size() != 5) {
    return Error("unexpected answer to the session's settings");
  }
  const db::TextRow& settings = session->front();
  facts.ResultsCharset = settings[0];
  facts.TimeZone = text(settings, 1);
  facts.SystemZone = text(settings, 2);
  facts.Database = settings[3];
  // Settings 1 and 2 both fold case; a NULL reads as an empty text and so folds too.
  facts.FoldCase = text(settings, 4) != "0";
  return support::ok();
}

Status readCluster(db::Handle& handle, SideFacts& facts) {
  auto cluster = handle.inspect("SHOW STATUS LIKE 'wsrep_cluster_state_uuid'");
  if (!cluster) return cluster.error();
  // The status row is name, then value. No row leaves ClusterState empty, which marks a server
  // outside a cluster.
  if (!cluster->empty()) facts.ClusterState = text(cluster->front(), 1);
  return support::ok();
}

Status readTables(db::Handle& handle, SideFacts& facts) {
  const std::string names = tableList();
  // The LEFT JOIN keeps a view, whose ENGINE is NULL; an inner join would drop it and make it look
  // like a missing table.
  auto columns = handle.inspect(fmt::format(
      "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, c.COLUMN_TYPE, "
      "c.CHARACTER_SET_NAME, c.EXTRA FROM information_schema.COLUMNS c JOIN "
      "information_schema.TABLES t ON t.TABLE_SCHEMA = c.TABLE_SCHEMA AND t.TABLE_NAME = "
      "c.TABLE_NAME LEFT JOIN information_schema.ENGINES e ON e.ENGINE = t.ENGINE WHERE "
      "c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME IN ({0}) AND t.TABLE_SCHEMA = DATABASE() AND "
      "t.TABLE_NAME IN ({0}) ORDER BY c.TABLE_NAME, c.ORDINAL_POSITION",
      names));
  if (!columns) return columns.error();
  for (const db::TextRow& row : *columns) {
    if (row.size() != 8) return Error("unexpected answer to the tables' definitions");
    // One row arrives per column: a table's first row creates its entry, later ones rewrite the
    // same table facts and add a column.
    TableFacts& table = facts.Tables[lowered(text(row, 0))];
    table.Kind = text(row, 1);
    table.Engine = row[2];
    table.Transactional = text(row, 3) == "YES";
    const std::string name = lowered(text(row, 4));
    table.Columns[name] = ColumnFacts{text(row, 5), row[6], lowered(text(row, 7))};
    table.ColumnOrder.push_back(text(row, 4));
  }
  return support::ok();
}

}  // namespace

Result<SideFacts> readSideFacts(db::Handle& handle) {
  SideFacts facts;
  if (auto st = readSession(handle, facts); !st) return st.error();
  if (auto st = readCluster(handle, facts); !st) return st.error();
  if (auto st = readTables(handle, facts); !st) return st.error();
  return facts;
}

}  // namespace migration
