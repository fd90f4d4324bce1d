#include "internal/clean.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "internal/reach_count.h"
#include "internal/status_line.h"
#include "migration/tables.h"
#include "terminal/log.h"

namespace migration {
namespace {

using support::Error;
using support::Result;
using support::Status;

// The parents' ids in one read of their contents: a prepared statement counts its
// placeholders in 16 bits, and at a thousand values MariaDB turns a list into a subquery.
constexpr size_t kMaxIdsPerStatement = 500;

// Named after the project and the target's own database, cut to the 64
// characters MySQL allows: runs into other databases of the server with a long
// common prefix may then share a name, which only makes them wait.
constexpr const char* kLockName = "LEFT(CONCAT('migrate-messages ', ?, ' ', DATABASE()), 64)";

void logDeleted(int64_t affected, std::string_view what) {
  if (affected > 0) terminal::logf("  Deleted {} {}", affected, what);
}

// `head` followed by one placeholder per id and the closing parenthesis.
std::string withPlaceholders(std::string_view head, size_t n) {
  std::string sql(head);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) sql.push_back(',');
    sql.push_back('?');
  }
  sql.push_back(')');
  return sql;
}

std::vector<values::Param> idParams(std::span<const uint64_t> ids) {
  std::vector<values::Param> args;
  args.reserve(ids.size());
  for (uint64_t id : ids) args.push_back(values::Param::of(id));
  return args;
}

// Appends the single column of every row of `rows` to `out`, the result read to its end.
Status readIDs(db::Rows& rows, std::vector<uint64_t>& out) {
  values::UInt64 id;
  while (rows.next()) {
    RETURN_IF_ERROR(rows.read(0, id));
    out.push_back(id.Value);
  }
  return rows.status();
}

Status readIDs(db::Transaction& tx, std::string_view sql, std::span<const values::Param> args,
               std::vector<uint64_t>& out) {
  ASSIGN_OR_RETURN(db::Rows rows, tx.query(sql, args));
  return readIDs(rows, out);
}

// Deletes `table`'s rows of `ids` one by one by their primary key, which locks
// those rows alone; returns how many the server reports deleted. A list of ids in
// one statement would leave the server free to scan instead (a short list does not
// stop it: it weighs the list against what it believes of the table's size), and a
// scan locks, and waits for, every row of other runs it passes.
Result<int64_t> deleteByIDs(db::Transaction& tx, CleanStatus& progress, const Table& table,
                            const std::vector<uint64_t>& ids) {
  if (ids.empty()) return 0;
  int64_t total = 0;
  progress.statement("DELETE", table.Name);
  ASSIGN_OR_RETURN(db::Statement stmt,
                   tx.prepare(fmt::format("DELETE FROM {} WHERE id = ?", table.Name)));
  for (uint64_t id : ids) {
    const values::Param args[] = {values::Param::of(id)};
    ASSIGN_OR_RETURN(db::ExecResult result, stmt.execute(args));
    if (result.RowsAffected > 0) total += result.RowsAffected;
  }
  return total;
}

// The project's rows of a table that names the project itself. A plain read:
// it waits for no lock, and the project's lock keeps other runs of it away.
Status deleteByProject(db::Transaction& tx, CleanStatus& progress, const Table& table,
                       uint64_t projectID) {
  const std::string sql = fmt::format("SELECT id FROM {} WHERE project_id = ?", table.Name);
  const values::Param args[] = {values::Param::of(projectID)};
  std::vector<uint64_t> ids;
  progress.statement("SELECT", table.Name);
  RETURN_IF_ERROR_WRAPPED(fmt::format("failed to delete {}", table.RowsWord),
                          readIDs(tx, sql, args, ids));
  ASSIGN_OR_RETURN_WRAPPED(const int64_t deleted,
                           fmt::format("failed to delete {}", table.RowsWord),
                           deleteByIDs(tx, progress, table, ids));
  logDeleted(deleted, table.RowsWord);
  return support::ok();
}

// The contents of the parents found, looked up by the parents' ids.
Status deleteContents(db::Transaction& tx, CleanStatus& progress,
                      const std::vector<uint64_t>& parentIDs) {
  const std::string head =
      fmt::format("SELECT id FROM {} WHERE main_message_id IN (", kStreamContents.Name);
  std::vector<uint64_t> ids;
  for (size_t start = 0; start < parentIDs.size(); start += kMaxIdsPerStatement) {
    const auto chunk = std::span(parentIDs).subspan(
        start, std::min(kMaxIdsPerStatement, parentIDs.size() - start));
    progress.statement("SELECT", kStreamContents.Name);
    RETURN_IF_ERROR_WRAPPED(
        "failed to delete stream contents",
        readIDs(tx, withPlaceholders(head, chunk.size()), idParams(chunk), ids));
  }
  ASSIGN_OR_RETURN_WRAPPED(const int64_t deleted, "failed to delete stream contents",
                           deleteByIDs(tx, progress, kStreamContents, ids));
  logDeleted(deleted, "stream contents");
  return support::ok();
}

}  // namespace

Status ProjectLock::take(CleanStatus& progress) {
  const std::string sql = fmt::format("SELECT GET_LOCK({}, @@innodb_lock_wait_timeout)", kLockName);
  const values::Param args[] = {values::Param::of(projectID_)};
  progress.statement("waiting for another run of the project", kStreamMessages.Name);
  ASSIGN_OR_RETURN_WRAPPED(db::Rows rows, "failed to take the project's lock",
                           tx_.query(sql, args));
  values::NullableInt32 got;
  if (rows.next()) RETURN_IF_ERROR(rows.read(0, got));
  RETURN_IF_ERROR(rows.status());
  if (got.Valid && got.Value == 1) {
    held_ = true;
    return support::ok();
  }
  return Error::wrap(
      "failed to take the project's lock",
      Error(got.Valid ? fmt::format("another run of project {} into this database held it longer "
                                    "than the target's lock-wait limit (innodb_lock_wait_timeout)",
                                    projectID_)
                      : std::string("the target answered NULL")));
}

void ProjectLock::release() {
  if (!held_) return;
  held_ = false;
  const std::string sql = fmt::format("SELECT RELEASE_LOCK({})", kLockName);
  const values::Param args[] = {values::Param::of(projectID_)};
  auto rows = tx_.query(sql, args);
  if (rows) {
    while (rows->next()) {
    }
  }
}

Result<size_t> cleanExistingData(db::Transaction& txTarget, const MigrationConfig& config,
                                 ProjectLock& lock) {
  // Behind a lock held by another session a statement can wait up to the
  // server's lock-wait limit, so the line shows which statement waits and how long.
  CleanStatus progress;
  RETURN_IF_ERROR(lock.take(progress));

  std::vector<uint64_t> streamMessageIDs;
  {
    // A locking read: from here to the commit no row can start pointing at one of
    // these parents, and no other session can change or delete them.
    const std::string sql =
        fmt::format("SELECT id FROM {} WHERE project_id = ? FOR UPDATE", kStreamMessages.Name);
    progress.statement("SELECT", kStreamMessages.Name);
    const values::Param args[] = {values::Param::of(config.ProjectID)};
    ASSIGN_OR_RETURN_WRAPPED(db::Rows rows, "failed to query existing stream messages",
                             txTarget.query(sql, args));
    RETURN_IF_ERROR(readIDs(rows, streamMessageIDs));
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
  RETURN_IF_ERROR(deleteByProject(txTarget, progress, kTaskMessages, config.ProjectID));
  RETURN_IF_ERROR(deleteByProject(txTarget, progress, kContextMessages, config.ProjectID));
  RETURN_IF_ERROR(deleteContents(txTarget, progress, streamMessageIDs));
  ASSIGN_OR_RETURN_WRAPPED(const int64_t deleted, "failed to delete stream messages",
                           deleteByIDs(txTarget, progress, kStreamMessages, streamMessageIDs));
  logDeleted(deleted, kStreamMessages.RowsWord);
  return streamMessageIDs.size();
}

}  // namespace migration
