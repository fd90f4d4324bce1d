// What one side's server says about the session and the four message tables,
// read with three read-only statements whatever the tables hold (four on the
// target): the session's character sets, its time zone and the offset it is
// at now, its row limit, sql_mode and sql_notes, the database and how the
// server compares its names, the cluster it belongs to, each table's kind,
// engine and columns, and on the target the foreign keys into the four tables
// that delete or cut loose rows (those of other databases' tables from
// InnoDB's own dictionary of keys) and the four tables' triggers. The checks
// judge these facts; nothing here decides whether a run may start.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/client.h"
#include "support/error.h"

namespace migration {

struct ColumnFacts {
  std::string Type;                    // COLUMN_TYPE, as the server writes it
  std::optional<std::string> Charset;  // nothing for a column without characters
  std::string Extra;                   // lower case, such as "auto_increment"
  bool Nullable = true;
};

struct TableFacts {
  std::string Kind;  // TABLE_TYPE
  std::optional<std::string> Engine;
  bool Transactional = false;
  std::map<std::string, ColumnFacts> Columns;  // by lower-case name
  std::vector<std::string> ColumnOrder;        // as the server listed them
};

// One column pair of a foreign key whose ON DELETE rule is CASCADE or SET NULL.
struct ForeignKeyFacts {
  std::string Name;
  std::string Table;  // the referencing table
  std::string ReferencedTable;
  std::string DeleteRule;
  std::string Column;
  std::string ReferencedColumn;
  std::string Schema;    // the referencing table's database; empty for the target's own
  bool Readable = true;  // the account may read the referencing table's rows
  bool Named = true;     // false: Schema and Table as InnoDB's dictionary writes them
};

struct TriggerFacts {
  std::string Table;  // a message table's name
  std::string Name;
  std::string Timing;  // BEFORE, AFTER
  std::string Event;   // INSERT, UPDATE, DELETE
};

struct SideFacts {
  std::map<std::string, TableFacts> Tables;  // by lower-case name
  std::optional<std::string> ResultsCharset;
  std::optional<std::string> ClientCharset;
  std::optional<std::string> ConnectionCharset;
  std::string TimeZone;
  std::string SystemZone;
  std::string ZoneOffset;   // TIMEDIFF(NOW(), UTC_TIMESTAMP()), as "-05:00:00"
  std::string SelectLimit;  // @@sql_select_limit
  std::string SqlMode;
  bool Notes = true;  // @@sql_notes: notes are counted and listed
  // The session writes the binary log as statements, which the server refuses for row changes
  // at read committed.
  bool LogsStatements = false;
  std::vector<ForeignKeyFacts> ForeignKeys;  // read on the target only
  std::vector<TriggerFacts> Triggers;        // read on the target only
  // Why the keys of other databases' tables could not be looked for, if they could not.
  std::optional<std::string> OtherKeysUnread;
  std::optional<std::string> Database;
  bool FoldCase = false;     // the server compares database names without case
  std::string ClusterState;  // empty when the server is not a cluster's node
};

// Whether a server whose @@lower_case_table_names is `setting` compares table and database
// names without case: 1 stores them lowered, 2 keeps their case but compares them lowered.
bool foldsNameCase(std::string_view setting);

// Returns `name` as an identifier in a statement: in backquotes, each backquote doubled.
std::string backQuoted(std::string_view name);

// Reads one side's facts; a table the database lacks is absent from Tables,
// and so is one whose name differs from the tool's only in case on a server
// that tells such names apart. `withForeignKeys` reads ForeignKeys and
// Triggers too.
support::Result<SideFacts> readSideFacts(db::Handle& handle, bool withForeignKeys);

}  // namespace migration
