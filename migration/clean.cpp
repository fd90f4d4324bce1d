#include "migration/clean.h"

#include <string>
#include <vector>

#include "migration/status_line.h"
#include "support/log.h"

namespace migration {
namespace {

using support::Error;
using support::Status;

constexpr std::string_view kSelectTargetIds =
    "SELECT id FROM m_stream_messages WHERE project_id = ?";
constexpr std::string_view kDeleteTaskMessages = "DELETE FROM m_task_messages WHERE project_id = ?";
constexpr std::string_view kDeleteContextMessages =
    "DELETE FROM m_context_messages WHERE project_id = ?";
constexpr std::string_view kDeleteStreamMessages =
    "DELETE FROM m_stream_messages WHERE project_id = ?";
constexpr std::string_view kDeleteContentsHead =
    "DELETE FROM m_stream_contents WHERE main_message_id IN (";

// A prepared statement counts its placeholders in 16 bits, so the contents of
// more parents than this are deleted in consecutive statements.
constexpr size_t kMaxIdsPerStatement = 65535;

void logDeleted(int64_t affected, std::string_view what) {
  if (affected > 0) support::logf("  Deleted {} {}", affected, what);
}

Status deleteByProject(db::Transaction& tx, CleanStatus& progress, std::string_view table,
                       std::string_view sql, uint64_t projectID, std::string_view errorText,
                       std::string_view what) {
  const db::Param args[] = {db::Param::of(projectID)};
  progress.statement("DELETE", table);
  auto result = tx.exec(sql, args);
  if (!result) return Error::wrap(errorText, result.error());
  logDeleted(result->RowsAffected, what);
  return support::ok();
}

Status deleteContents(db::Transaction& tx, CleanStatus& progress,
                      const std::vector<uint64_t>& ids) {
  int64_t total = 0;
  std::vector<db::Param> args;
  std::string sql;
  for (size_t start = 0; start < ids.size(); start += kMaxIdsPerStatement) {
    size_t n = std::min(kMaxIdsPerStatement, ids.size() - start);
    sql.assign(kDeleteContentsHead);
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) sql.push_back(',');
      sql.push_back('?');
    }
    sql.push_back(')');
    args.clear();
    for (size_t i = 0; i < n; ++i) args.push_back(db::Param::of(ids[start + i]));
    progress.statement("DELETE", "m_stream_contents");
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
    progress.statement("SELECT", "m_stream_messages");
    const db::Param args[] = {db::Param::of(config.ProjectID)};
    auto rows = txTarget.query(kSelectTargetIds, args);
    if (!rows) return Error::wrap("failed to query existing stream messages", rows.error());
    db::UInt64 id;
    while (rows->next()) {
      if (auto st = rows->read(0, id); !st) return st.error();
      streamMessageIDs.push_back(id.Value);
    }
    if (auto st = rows->err(); !st) return st.error();
    // Released here, before any deletion: the connection runs one statement at a time.
  }

  if (streamMessageIDs.empty()) {
    support::logLine("  No existing data found for this project in target database");
    return 0;
  }
  support::logf("  Found {} existing stream messages to clean", streamMessageIDs.size());

  if (auto st =
          deleteByProject(txTarget, progress, "m_task_messages", kDeleteTaskMessages,
                          config.ProjectID, "failed to delete task messages", "task messages");
      !st) {
    return st.error();
  }
  if (auto st = deleteByProject(txTarget, progress, "m_context_messages", kDeleteContextMessages,
                                config.ProjectID, "failed to delete context messages",
                                "context messages");
      !st) {
    return st.error();
  }
  if (auto st = deleteContents(txTarget, progress, streamMessageIDs); !st) return st.error();
  if (auto st =
          deleteByProject(txTarget, progress, "m_stream_messages", kDeleteStreamMessages,
                          config.ProjectID, "failed to delete stream messages", "stream messages");
      !st) {
    return st.error();
  }
  return streamMessageIDs.size();
}

}  // namespace migration
