// What one side's server says about the session and the four message tables,
// read with three read-only statements whatever the tables hold: the
// session's character set for results and its time zone, the database and
// how the server compares its names, the cluster it belongs to, and each
// table's kind, engine and columns. The checks judge these facts; nothing
// here decides whether a run may start.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/client.h"
#include "support/error.h"

namespace migration {

struct ColumnFacts {
  std::string Type;                    // COLUMN_TYPE, as the server writes it
  std::optional<std::string> Charset;  // nothing for a column without characters
  std::string Extra;                   // lower case, such as "auto_increment"
};

struct TableFacts {
  std::string Kind;  // TABLE_TYPE
  std::optional<std::string> Engine;
  bool Transactional = false;
  std::map<std::string, ColumnFacts> Columns;  // by lower-case name
  std::vector<std::string> ColumnOrder;        // as the server listed them
};

struct SideFacts {
  std::map<std::string, TableFacts> Tables;  // by lower-case name
  std::optional<std::string> ResultsCharset;
  std::string TimeZone;
  std::string SystemZone;
  std::optional<std::string> Database;
  bool FoldCase = false;     // the server compares database names without case
  std::string ClusterState;  // empty when the server is not a cluster's node
};

// Reads one side's facts; a table the database lacks is absent from Tables.
support::Result<SideFacts> readSideFacts(db::Handle& handle);

}  // namespace migration
