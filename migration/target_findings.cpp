#include "internal/target_findings.h"

#include <fmt/format.h>

#include "migration/tables.h"
#include "support/ascii_case.h"

namespace migration {
namespace {

bool sameKey(const ForeignKeyFacts& a, const ForeignKeyFacts& b) {
  return a.Name == b.Name && a.Table == b.Table && a.Schema == b.Schema;
}

// The single-column key from the contents to their parents' id.
bool contentsOfParents(const ReachingKey& key) {
  // Column names never differ by case alone, whatever the server does with table names.
  return key.Schema.empty() && key.Table == kStreamContents.Name &&
         key.ReferencedTable == kStreamMessages.Name && key.Columns.size() == 1 &&
         support::equalsIgnoringAsciiCase(key.Columns[0], "main_message_id") &&
         support::equalsIgnoringAsciiCase(key.ReferencedColumns[0], "id");
}

std::string whatItWouldDo(const ForeignKeyFacts& key) {
  return key.DeleteRule == "SET NULL" ? "set to NULL the references of" : "delete";
}

std::string triggerEffect(const TriggerFacts& trigger) {
  if (trigger.Event == "INSERT") {
    return "runs for every copied row and may change what is stored or write other tables";
  }
  if (trigger.Event == "DELETE") {
    return "runs for every row the clean-up deletes and may change or delete rows of other "
           "tables";
  }
  return "runs for no row of the run, which updates none";
}

}  // namespace

std::vector<ReachingKey> reachingKeys(const SideFacts& dst) {
  std::vector<ReachingKey> keys;
  for (size_t i = 0; i < dst.ForeignKeys.size(); ++i) {
    const ForeignKeyFacts& pair = dst.ForeignKeys[i];
    if (i == 0 || !sameKey(dst.ForeignKeys[i - 1], pair)) {
      keys.push_back(ReachingKey{pair.Name,
                                 pair.Schema,
                                 pair.Table,
                                 pair.ReferencedTable,
                                 pair.DeleteRule == "SET NULL",
                                 {},
                                 {}});
    }
    keys.back().Columns.push_back(pair.Column);
    keys.back().ReferencedColumns.push_back(pair.ReferencedColumn);
  }
  std::erase_if(keys, contentsOfParents);
  std::erase_if(keys, [&](const ReachingKey& key) {
    for (const ForeignKeyFacts& pair : dst.ForeignKeys) {
      if (pair.Name == key.Name && pair.Table == key.Table && pair.Schema == key.Schema) {
        return !pair.Readable;
      }
    }
    return false;
  });
  return keys;
}

std::vector<std::string> targetWarnings(const SideFacts& dst) {
  std::vector<std::string> lines;
  lines.reserve(dst.Triggers.size() + 1);
  for (const TriggerFacts& trigger : dst.Triggers) {
    lines.push_back(fmt::format("Warning: target table {} has trigger {} {} {}, which {}",
                                trigger.Table, trigger.Name, trigger.Timing, trigger.Event,
                                triggerEffect(trigger)));
  }
  if (dst.OtherKeysUnread) {
    lines.push_back(fmt::format(
        "Warning: foreign keys from tables of other databases into the four tables could not be "
        "looked for, as {}; such a key ON DELETE CASCADE or SET NULL would delete or set to NULL "
        "the rows of its table that point at the project's old rows when the clean-up deletes "
        "them",
        *dst.OtherKeysUnread));
  }
  for (size_t i = 0; i < dst.ForeignKeys.size(); ++i) {
    const ForeignKeyFacts& key = dst.ForeignKeys[i];
    if (key.Readable || (i > 0 && sameKey(dst.ForeignKeys[i - 1], key))) continue;
    const std::string table = key.Schema.empty() ? key.Table : key.Schema + "." + key.Table;
    // A name the dictionary writes in a form the run cannot read back is left as written there.
    const char* why = key.Named ? "the target account may not read" : "the run cannot name";
    lines.push_back(fmt::format(
        "Warning: {5} {0}, so the rows its foreign key {1} ON DELETE {2} into {3} would reach "
        "could not be counted; when the clean-up deletes the project's old rows, the key would "
        "{4} the rows of {0} that point at them",
        table, key.Name, key.DeleteRule, key.ReferencedTable, whatItWouldDo(key), why));
  }
  return lines;
}

}  // namespace migration
