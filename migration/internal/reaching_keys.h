// A foreign key into one of the four target tables whose ON DELETE rule
// deletes the rows that point at a deleted row or sets their references to
// NULL, as the checks before the run found it. Whether the clean-up may go
// ahead with such a key depends on the rows, not the definition: the
// clean-up counts the rows the key would reach that it does not delete
// itself, and refuses when there are any.
#pragma once

#include <string>
#include <vector>

namespace migration {

struct ReachingKey {
  std::string Name;
  std::string Schema;           // the referencing table's database; empty for the target's own
  std::string Table;            // the referencing table; a message table's own name when it is one
  std::string ReferencedTable;  // a message table's name
  bool SetsNull = false;        // ON DELETE SET NULL; otherwise CASCADE
  std::vector<std::string> Columns;            // the referencing columns, in the key's order
  std::vector<std::string> ReferencedColumns;  // the columns they point at, in the same order
};

}  // namespace migration
