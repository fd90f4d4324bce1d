#include "internal/clean.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "internal/status_line.h"
#include "migration/tables.h"
#include "terminal/log.h"

namespace migration {
namespace {

using support::Error;
using support::Status;

// A prepared statement counts its placeholders in 16 bits, so the contents of
// more parents than this are deleted in consecutive statements.
constexpr size_t kMaxIdsPerStatement = 65535;

void logDeleted(int64_t affected, std::string_view what) {
  if (affected > 0) terminal::logf("  Deleted {} {}", affected, what);
}

// Deletes `table`'s rows of the project; `what` names them in the log line.
Status deleteByProject(db::Transaction& tx, CleanStatus& progress, const Table& table,
                       uint64_t projectID, std::string_view what) {
  const std::string sql = fmt::format("DELETE FROM {} WHERE project_id = ?", table.Name);
  const values::Param args[] = {values::Param::of(projectID)};
  progress.statement("DELETE", table.Name);
  auto result = tx.exec(sql, args);
  if (!result) return Error::wrap(fmt::format("failed to delete {}", what), result.error());
  logDeleted(result->RowsAffected, what);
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
    auto result = tx.exec(sql, args);
    if (!result) return Error::wrap("failed to delete stream contents", result.error());
    if (result->RowsAffected > 0) total += result->RowsAffected;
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
    auto rows = txTarget.query(sql, args);
    if (!rows) return Error::wrap("failed to query existing stream messages", rows.error());
    values::UInt64 id;
    while (rows->next()) {
      if (auto st = rows->read(0, id); !st) return st.error();
      streamMessageIDs.push_back(id.Value);
    }
    if (auto st = rows->err(); !st) return st.error();
    // Released here, before any deletion: the connection runs one statement at a time.
  }

  if (streamMessageIDs.empty()) {
    terminal::logLine("  No existing data found for this project in target database");
    return 0;
  }
  terminal::logf("  Found {} existing stream messages to clean", streamMessageIDs.size());

  if (auto st =
          deleteByProject(txTarget, progress, kTaskMessages, config.ProjectID, "task messages");
      !st) {
    return st.error();
  }
  if (auto st = deleteByProject(txTarget, progress, kContextMessages, config.ProjectID,
                                "context messages");
      !st) {
    return st.error();
  }
  if (auto st = deleteContents(txTarget, progress, streamMessageIDs); !st) return st.error();
  if (auto st =
          deleteByProject(txTarget, progress, kStreamMessages, config.ProjectID, "stream messages");
      !st) {
    return st.error();
  }
  return streamMessageIDs.size();
}

}  // namespace migration
