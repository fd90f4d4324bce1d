/*
 * Asks one server, over one connection, for its session settings, cluster and table definitions,
 * and on request for the foreign keys and triggers on the message tables, gathering it all in one
 * SideFacts. The session comes first, since its database name and its rule for comparing names
 * decide how later answers are matched. Rows are filed under the names in kMessageTables, not the
 * server's spelling. Keys from other databases come from InnoDB's dictionary, whose escaped names
 * are decoded here; where it cannot be read, the reason is stored and reading goes on.
 */
#include "internal/schema_facts.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <utility>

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
    // A view has no engine, so ENGINES is joined with LEFT JOIN: the rows still arrive, with
    // TRANSACTIONS null. readTables picks the eleven values by position, so a change to this list
    // must be made there too.
    sql += fmt::format(
        "SELECT c.TABLE_NAME, t.TABLE_TYPE, t.ENGINE, e.TRANSACTIONS, c.COLUMN_NAME, "
        "c.COLUMN_TYPE, c.CHARACTER_SET_NAME, c.EXTRA, t.TABLE_NAME, c.ORDINAL_POSITION, "
        "c.IS_NULLABLE FROM "
        "information_schema.COLUMNS c JOIN information_schema.TABLES t ON t.TABLE_SCHEMA = "
        "DATABASE() AND t.TABLE_NAME = '{0}' LEFT JOIN information_schema.ENGINES e ON e.ENGINE "
        "= t.ENGINE WHERE c.TABLE_SCHEMA = DATABASE() AND c.TABLE_NAME = '{0}'",
        table->Name);
  }
  // Sorts by position: 1 is the table's name and 10 the column's ordinal position, which keeps
  // ColumnOrder in the table's own order.
  return sql + " ORDER BY 1, 10";
}

// Turns a NULL, or an index past the row's end, into an empty string. Where NULL must stay apart
// from empty, as for the database or the engine, callers take the row's value itself.
std::string text(const db::TextRow& row, size_t index) {
  return index < row.size() && row[index] ? *row[index] : std::string();
}

Status readSession(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(
      const std::vector<db::TextRow> session,
      handle.queryText(
          "SELECT @@character_set_results, @@session.time_zone, @@system_time_zone, "
          "DATABASE(), @@lower_case_table_names, TIMEDIFF(NOW(), UTC_TIMESTAMP()), "
          "@@sql_select_limit, @@sql_mode, @@character_set_client, @@character_set_connection, "
          "@@sql_notes, @@log_bin, @@session.binlog_format"));
  // The lines below index the row by position, some without the bounds check in text(), so exactly
  // thirteen values must have arrived.
  if (session.size() != 1 || session.front().size() != 13) {
    return Error("unexpected answer to the session's settings");
  }
  const db::TextRow& settings = session.front();
  facts.ResultsCharset = settings[0];
  facts.TimeZone = text(settings, 1);
  facts.SystemZone = text(settings, 2);
  facts.Database = settings[3];
  facts.FoldCase = foldsNameCase(text(settings, 4));
  facts.ZoneOffset = text(settings, 5);
  facts.SelectLimit = text(settings, 6);
  facts.SqlMode = text(settings, 7);
  facts.ClientCharset = settings[8];
  facts.ConnectionCharset = settings[9];
  facts.Notes = text(settings, 10) != "0";
  facts.LogsStatements = text(settings, 11) == "1" && text(settings, 12) == "STATEMENT";
  return support::ok();
}

Status readCluster(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(const std::vector<db::TextRow> cluster,
                   handle.queryText("SHOW STATUS LIKE 'wsrep_cluster_state_uuid'"));
  // SHOW STATUS answers with name and value, so index 1 is the uuid. A server without this
  // variable gives no row, and ClusterState stays empty, which sameClusterDatabase takes as no
  // cluster.
  if (!cluster.empty()) facts.ClusterState = text(cluster.front(), 1);
  return support::ok();
}

// On a server that tells names apart by case, M_TASK_MESSAGES is another table
// than m_task_messages, whatever the information schema's comparisons say.
bool isNamed(std::string_view name, std::string_view wanted, const SideFacts& facts) {
  return facts.FoldCase ? support::equalsIgnoringAsciiCase(name, wanted) : name == wanted;
}

// Finds the message table a server's name stands for, or null. Where names fold, M_TASK_MESSAGES
// and m_task_messages give the same Table, hence one key.
const Table* messageTable(std::string_view name, const SideFacts& facts) {
  for (const Table* table : kMessageTables) {
    if (isNamed(name, table->Name, facts)) return table;
  }
  return nullptr;
}

Status readTables(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(const std::vector<db::TextRow> columns, handle.queryText(definitionsQuery()));
  for (const db::TextRow& row : columns) {
    if (row.size() != 11) return Error("unexpected answer to the tables' definitions");
    const Table* named = messageTable(text(row, 0), facts);
    // The information schema may match names without case, so the answer can pair one table's
    // columns with the kind and engine of another that differs just in case. The names from
    // COLUMNS and from TABLES must therefore both fit.
    if (!named || !isNamed(text(row, 8), named->Name, facts)) continue;
    // The first row of a table creates its entry and later rows write the same kind and engine
    // again. A table without rows gets no entry, so findTable returns null for it.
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
  // Keeps the delete rules that change other rows: CASCADE removes the referencing rows and SET
  // NULL blanks their columns. The join gives a row for each column of a key, so a key over two
  // columns becomes two entries with the same constraint name.
  ASSIGN_OR_RETURN(
      const std::vector<db::TextRow> keys,
      handle.queryText(fmt::format(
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
    facts.ForeignKeys.push_back(ForeignKeyFacts{
        text(row, 0), referencing ? std::string(referencing->Name) : text(row, 1),
        std::string(referenced->Name), text(row, 3), text(row, 4), text(row, 5), "", true, true});
  }
  return support::ok();
}

// Looked up by the tables' schema and names, so the server opens only the
// four tables' trigger files.
Status readTriggers(db::Handle& handle, SideFacts& facts) {
  ASSIGN_OR_RETURN(
      const std::vector<db::TextRow> triggers,
      handle.queryText(fmt::format(
          "SELECT EVENT_OBJECT_TABLE, TRIGGER_NAME, ACTION_TIMING, EVENT_MANIPULATION FROM "
          "information_schema.TRIGGERS WHERE EVENT_OBJECT_SCHEMA = DATABASE() AND "
          "EVENT_OBJECT_TABLE IN ({}) ORDER BY EVENT_OBJECT_TABLE, ACTION_TIMING, "
          "EVENT_MANIPULATION, ACTION_ORDER",
          tableList())));
  for (const db::TextRow& row : triggers) {
    if (row.size() != 4) return Error("unexpected answer to the triggers");
    const Table* table = messageTable(text(row, 0), facts);
    if (!table) continue;
    facts.Triggers.push_back(
        TriggerFacts{std::string(table->Name), text(row, 1), text(row, 2), text(row, 3)});
  }
  return support::ok();
}

// InnoDB's dictionary writes a database or table name with every character
// but ASCII letters, digits and the underscore as @ and four hex digits;
// names beyond ASCII take other forms, which are not guessed at.
std::optional<std::string> dictionaryName(std::string_view name) {
  // For example, my-db becomes my@002ddb, as the hyphen is 0x2d. An @ is itself escaped, as @0040,
  // so sqlName can tell an escape from a plain character.
  std::string out;
  for (unsigned char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out += fmt::format("@{:04x}", c);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The name a dictionary name stands for, or nothing where it is written in
// a form dictionaryName never writes.
std::optional<std::string> sqlName(std::string_view dictionary) {
  std::string out;
  for (size_t i = 0; i < dictionary.size(); ++i) {
    if (dictionary[i] != '@') {
      out.push_back(dictionary[i]);
      continue;
    }
    const char* digits = dictionary.data() + i + 1;
    unsigned code = 0;
    // The four digits must lie inside the name: in a@002d, of length 6, the @ is at 1 and the last
    // digit at 5, which just fits.
    if (i + 4 >= dictionary.size()) return std::nullopt;
    auto [end, failure] = std::from_chars(digits, digits + 4, code, 16);
    // from_chars stops without an error at the first character that is no hex digit, so the end is
    // compared too; otherwise @2dxy would pass as 0x2d.
    if (failure != std::errc() || end != digits + 4 || code < 0x20 || code >= 0x7f) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(code));
    i += 4;
  }
  return out;
}

// The dictionary's TYPE of a key: 1 is ON DELETE CASCADE, 2 ON DELETE SET NULL.
unsigned ruleBits(const std::string& type) {
  // TYPE is a set of bits, so the caller tests one bit and not the whole number: 5 is 1 + 4 and
  // still cascades on delete. Text that is no number gives 0.
  unsigned bits = 0;
  std::from_chars(type.data(), type.data() + type.size(), bits);
  return bits;
}

// "database/name" split at its slash.
std::pair<std::string, std::string> dictionaryParts(const std::string& name) {
  const size_t slash = name.find('/');
  if (slash == std::string::npos) return {"", name};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

constexpr std::string_view kNoDictionary =
    "the target server has no information_schema.INNODB_SYS_FOREIGN";
constexpr std::string_view kNoProcess =
    "the target account lacks the PROCESS privilege, which reading "
    "information_schema.INNODB_SYS_FOREIGN needs";

// The keys of other databases' tables into the four, from InnoDB's own
// dictionary of keys, which lists every key by the table it references:
// looking for them through KEY_COLUMN_USAGE would make the server read every
// database.
Status readOtherDatabaseKeys(db::Handle& handle, SideFacts& facts) {
  const std::optional<std::string> database =
      facts.Database ? dictionaryName(*facts.Database) : std::nullopt;
  if (!database) {
    // Without a dictionary form of the name there is nothing to search for. The reason is kept as
    // a fact and the read succeeds, so the other facts still reach the checks.
    facts.OtherKeysUnread = "the target database's name is not plain ASCII";
    return support::ok();
  }
  std::string referenced;
  for (const Table* table : kMessageTables) {
    if (!referenced.empty()) referenced += ", ";
    // The table's name is appended unescaped, so it may hold just ASCII letters, digits and
    // underscores, which the dictionary writes as they are.
    const std::string name = *database + "/" + std::string(table->Name);
    referenced += fmt::format("'{}'", facts.FoldCase ? support::asciiLowered(name) : name);
  }
  // The list and the compared column must be folded alike: both in lower case where the server
  // folds names, otherwise byte by byte through BINARY, as a collation could match names that
  // differ in case.
  ASSIGN_OR_RETURN(
      const db::Handle::Inspection keys,
      handle.queryTextIfAvailable(fmt::format(
          "SELECT f.ID, f.FOR_NAME, f.REF_NAME, f.TYPE, c.FOR_COL_NAME, c.REF_COL_NAME FROM "
          "information_schema.INNODB_SYS_FOREIGN f JOIN information_schema.INNODB_SYS_FOREIGN_COLS "
          "c ON c.ID = f.ID WHERE f.TYPE & 3 <> 0 AND {} IN ({}) ORDER BY f.ID, c.POS",
          facts.FoldCase ? "LOWER(f.REF_NAME)" : "BINARY f.REF_NAME", referenced)));
  using Unread = db::Handle::Inspection::Unread;
  if (keys.Why != Unread::No) {
    facts.OtherKeysUnread = std::string(keys.Why == Unread::Denied ? kNoProcess : kNoDictionary);
    return support::ok();
  }
  // Remembers the answer for each probed table, as a key over several columns would otherwise send
  // the same probe again for each of them.
  std::map<std::string, bool> readable;
  for (const db::TextRow& row : keys.Rows) {
    if (row.size() != 6) return Error("unexpected answer to the keys of other databases");
    auto [forDatabase, forTable] = dictionaryParts(text(row, 1));
    // The database's own keys are read above; a name starting with # is a
    // table an ALTER in progress builds, which holds no row yet.
    if (isNamed(forDatabase, *database, facts) || forTable.starts_with('#')) continue;
    const Table* table = messageTable(dictionaryParts(text(row, 2)).second, facts);
    if (!table) continue;
    // The names start as the dictionary has them; a key whose names cannot be decoded keeps this
    // form and is not probed. The query let through just types with bit 1 or 2, so one without bit
    // 1 is SET NULL.
    ForeignKeyFacts key{dictionaryParts(text(row, 0)).second,
                        forTable,
                        std::string(table->Name),
                        (ruleBits(text(row, 3)) & 1) != 0 ? "CASCADE" : "SET NULL",
                        text(row, 4),
                        text(row, 5),
                        forDatabase,
                        false,
                        true};
    auto schemaName = sqlName(forDatabase);
    auto tableName = sqlName(forTable);
    key.Named = schemaName && tableName;
    if (key.Named) {
      key.Schema = *schemaName;
      key.Table = *tableName;
      const std::string place = key.Schema + "." + key.Table;
      auto [known, fresh] = readable.try_emplace(place, false);
      if (fresh) {
        // LIMIT 0 fetches no row, yet the server still checks that the table exists and that the
        // account may select from it, which is all the probe asks.
        ASSIGN_OR_RETURN(
            const db::Handle::Inspection probe,
            handle.queryTextIfAvailable(fmt::format(
                "SELECT 1 FROM {}.{} LIMIT 0", backQuoted(key.Schema), backQuoted(key.Table))));
        known->second = probe.Why == Unread::No;
      }
      key.Readable = known->second;
    }
    facts.ForeignKeys.push_back(std::move(key));
  }
  return support::ok();
}

}  // namespace

// Doubles each backquote inside the name, as SQL requires, so that it does not end the quoted name
// early.
std::string backQuoted(std::string_view name) {
  std::string quoted = "`";
  for (char c : name) {
    if (c == '`') quoted.push_back('`');
    quoted.push_back(c);
  }
  return quoted + "`";
}

// lower_case_table_names is 0 where the server tells names apart by case; 1 and 2 both compare
// them without it.
bool foldsNameCase(std::string_view setting) { return setting != "0"; }

Result<SideFacts> readSideFacts(db::Handle& handle, bool withForeignKeys) {
  SideFacts facts;
  RETURN_IF_ERROR(readSession(handle, facts));
  RETURN_IF_ERROR(readCluster(handle, facts));
  if (withForeignKeys) {
    RETURN_IF_ERROR(readForeignKeys(handle, facts));
    RETURN_IF_ERROR(readOtherDatabaseKeys(handle, facts));
    RETURN_IF_ERROR(readTriggers(handle, facts));
  }
  RETURN_IF_ERROR(readTables(handle, facts));
  return facts;
}

}  // namespace migration
