#include "internal/clean.h"

#include <fmt/format.h>

#include <ranges>
#include <string>
#include <vector>

#include "internal/reach_count.h"
#include "internal/status_line.h"
#include "migration/tables.h"
#include "terminal/log.h"

namespace migration {
namespace {

using support::Status;

// A prepared statement counts its placeholders in 16 bits, so the contents of
// more parents than this are deleted in consecutive statements.
constexpr size_t kMaxIdsPerStatement = 65535;

void logDeleted(int64_t affected, std::string_view what) {
  if (affected > 0) terminal::logf("  Deleted {} {}", affected, what);
}

// Deletes `table`'s rows of the project.
Status deleteByProject(db::Transaction& tx, CleanStatus& progress, const Table& table,
                       uint64_t projectID) {
  const std::string sql = fmt::format("DELETE FROM {} WHERE project_id = ?", table.Name);
  const values::Param args[] = {values::Param::of(projectID)};
  progress.statement("DELETE", table.Name);
  ASSIGN_OR_RETURN_WRAPPED(db::ExecResult result,
                           fmt::format("failed to delete {}", table.RowsWord), tx.exec(sql, args));
  logDeleted(result.RowsAffected, table.RowsWord);
  return support::ok();
}

Status deleteContents(db::Transaction& tx, CleanStatus& progress,
                      const std::vector<uint64_t>& ids) {
  int64_t total = 0;
  std::vector<values::Param> args;
  const std::string head =
      fmt::format("DELETE FROM {} WHERE main_message_id IN (", kStreamContents.Name);
  std::string sql;
  for (size_t start = 0; start < ids.size(); start += kMaxIdsPerStatement) {
    size_t n = std::min(kMaxIdsPerStatement, ids.size() - start);
    sql.assign(head);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) sql.push_back(',');
      sql.push_back('?');
    }
    sql.push_back(')');
    args.clear();
    for (size_t i = 0; i < n; ++i) args.push_back(values::Param::of(ids[start + i]));
    progress.statement("DELETE", kStreamContents.Name);
    ASSIGN_OR_RETURN_WRAPPED(db::ExecResult result, "failed to delete stream contents",
                             tx.exec(sql, args));
    if (result.RowsAffected > 0) total += result.RowsAffected;
  }
  logDeleted(total, "stream contents");
  return support::ok();
}

}  // namespace

support::Result<size_t> cleanExistingData(db::Transaction& txTarget,
                                          const MigrationConfig& config) {
  // Behind a lock held by another session a statement can wait up to the
  // server's lock-wait limit, so the line shows which statement waits and how long.
  CleanStatus progress;
  std::vector<uint64_t> streamMessageIDs;
  {
    // A locking read, as the deletions are: a plain one reads the transaction's
    // snapshot, which misses the parents a concurrent run of the project
    // committed since, and their contents would be left behind.
    const std::string sql =
        fmt::format("SELECT id FROM {} WHERE project_id = ? FOR UPDATE", kStreamMessages.Name);
    progress.statement("SELECT", kStreamMessages.Name);
    const values::Param args[] = {values::Param::of(config.ProjectID)};
    ASSIGN_OR_RETURN_WRAPPED(db::Rows rows, "failed to query existing stream messages",
                             txTarget.query(sql, args));
    values::UInt64 id;
    while (rows.next()) {
      RETURN_IF_ERROR(rows.read(0, id));
      streamMessageIDs.push_back(id.Value);
    }
    RETURN_IF_ERROR(rows.err());
    // Released here, before any deletion: the connection runs one statement at a time.
  }

  if (streamMessageIDs.empty()) {
    terminal::logLine("  No existing data found for this project in target database");
    return 0;
  }
  terminal::logf("  Found {} existing stream messages to clean", streamMessageIDs.size());
  // While the old parents are locked by the read above, before anything is deleted.
  RETURN_IF_ERROR(refuseReachedRows(txTarget, config, progress));

  // Children before their parents: the reverse of the order a run copies them in.
  for (const Table* table : std::views::reverse(kMessageTables)) {
    if (table == &kStreamContents) {
      RETURN_IF_ERROR(deleteContents(txTarget, progress, streamMessageIDs));
    } else {
      RETURN_IF_ERROR(deleteByProject(txTarget, progress, *table, config.ProjectID));
    }
  }
  return streamMessageIDs.size();
}

}  // namespace migration
