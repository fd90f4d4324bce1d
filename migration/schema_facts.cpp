#include "internal/schema_facts.h"

#include <fmt/format.h>

#include "migration/tables.h"
#include "support/ascii_case.h"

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

// One part per table, each information-schema table looked up by its schema
// and name alone: a join on their columns makes the server read every
// database's tables, whatever else it holds.
std::string definitionsQuery() {
  std::string sql;
  for (const Table* table : kMessageTables) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += fmt::format(
        "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, "
        "c.COLUMN_TYPE, c.CHARACTER_SET_NAME, c.EXTRA, t.TABLE_NAME, c.ORDINAL_POSITION, "
        "c.IS_NULLABLE FROM "
        "information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = "
        "DATABASE() AND t.TABLE_NAME = '{0}' LEFT JOIN information_schema.ENGINES e ON e.ENGINE "
        "= t.ENGINE WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME = '{0}'",
        table->Name);
  }
  return sql + " ORDER BY 1, 10";
}

std::string text(const db::TextRow& row, size_t index) {
  return index < row.size() && row[index] ? *row[index] : std::string();
}

Status readSession(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(
      const std::vector<db::TextRow> session,
      handle.inspect(
          "SELECT @@character_set_results, @@session.time_zone, @@system_time_zone, "
          "DATABASE(), @@lower_case_table_names, TIMEDIFF(NOW(), UTC_TIMESTAMP()), "
          "@@sql_select_limit, @@sql_mode, @@character_set_client, @@character_set_connection, "
          "@@sql_notes"));
  if (session.size() != 1 || session.front().size() != 11) {
    return Error("unexpected answer to the session's settings");
  }
  const db::TextRow& settings = session.front();
  facts.ResultsCharset = settings[0];
  facts.TimeZone = text(settings, 1);
  facts.SystemZone = text(settings, 2);
  facts.Database = settings[3];
  facts.FoldCase = text(settings, 4) != "0";
  facts.ZoneOffset = text(settings, 5);
  facts.SelectLimit = text(settings, 6);
  facts.SqlMode = text(settings, 7);
  facts.ClientCharset = settings[8];
  facts.ConnectionCharset = settings[9];
  facts.Notes = text(settings, 10) != "0";
  return support::ok();
}

Status readCluster(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(const std::vector<db::TextRow> cluster,
                   handle.inspect("SHOW STATUS LIKE 'wsrep_cluster_state_uuid'"));
  if (!cluster.empty()) facts.ClusterState = text(cluster.front(), 1);
  return support::ok();
}

// On a server that tells names apart by case, M_TASK_MESSAGES is another table
// than m_task_messages, whatever the information schema's comparisons say.
bool isNamed(std::string_view name, std::string_view wanted, const SideFacts& facts) {
  return facts.FoldCase ? support::equalsIgnoringAsciiCase(name, wanted) : name == wanted;
}

const Table* messageTable(std::string_view name, const SideFacts& facts) {
  for (const Table* table : kMessageTables) {
    if (isNamed(name, table->Name, facts)) return table;
  }
  return nullptr;
}

Status readTables(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(const std::vector<db::TextRow> columns, handle.inspect(definitionsQuery()));
  for (const db::TextRow& row : columns) {
    if (row.size() != 11) return Error("unexpected answer to the tables' definitions");
    const Table* named = messageTable(text(row, 0), facts);
    if (!named || !isNamed(text(row, 8), named->Name, facts)) continue;
    TableFacts& table = facts.Tables[std::string(named->Name)];
    table.Kind = text(row, 1);
    table.Engine = row[2];
    table.Transactional = text(row, 3) == "YES";
    const std::string name = support::asciiLowered(text(row, 4));
    table.Columns[name] = ColumnFacts{text(row, 5), row[6], support::asciiLowered(text(row, 7)),
                                      text(row, 10) != "NO"};
    table.ColumnOrder.push_back(text(row, 4));
  }
  return support::ok();
}

// The keys of this database's tables only: one in another database is not
// looked for, as that would make the server read every database.
Status readForeignKeys(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(
      const std::vector<db::TextRow> keys,
      handle.inspect(fmt::format(
          "SELECT r.CONSTRAINT_NAME, r.TABLE_NAME, r.REFERENCED_TABLE_NAME, r.DELETE_RULE, "
          "k.COLUMN_NAME, k.REFERENCED_COLUMN_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
          "r "
          "JOIN information_schema.KEY_COLUMN_USAGE k ON k.CONSTRAINT_NAME = r.CONSTRAINT_NAME AND "
          "k.TABLE_NAME = r.TABLE_NAME AND k.REFERENCED_TABLE_NAME IS NOT NULL WHERE "
          "r.CONSTRAINT_SCHEMA = DATABASE() AND k.TABLE_SCHEMA = DATABASE() AND "
          "r.UNIQUE_CONSTRAINT_SCHEMA = DATABASE() AND r.REFERENCED_TABLE_NAME IN "
          "({}) AND r.DELETE_RULE IN ('CASCADE', 'SET NULL') ORDER BY r.TABLE_NAME, "
          "r.CONSTRAINT_NAME, k.ORDINAL_POSITION",
          tableList())));
  for (const db::TextRow& row : keys) {
    if (row.size() != 6) return Error("unexpected answer to the foreign keys");
    const Table* referenced = messageTable(text(row, 2), facts);
    if (!referenced) continue;
    const Table* referencing = messageTable(text(row, 1), facts);
    facts.ForeignKeys.push_back(
        ForeignKeyFacts{text(row, 0), referencing ? std::string(referencing->Name) : text(row, 1),
                        std::string(referenced->Name), text(row, 3), text(row, 4), text(row, 5)});
  }
  return support::ok();
}

}  // namespace

Result<SideFacts> readSideFacts(db::Handle& handle, bool withForeignKeys) {
  SideFacts facts;
  RETURN_IF_ERROR(readSession(handle, facts));
  RETURN_IF_ERROR(readCluster(handle, facts));
  if (withForeignKeys) RETURN_IF_ERROR(readForeignKeys(handle, facts));
  RETURN_IF_ERROR(readTables(handle, facts));
  return facts;
}

}  // namespace migration
