#include "migration/migrate_project.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "internal/clean.h"
#include "internal/copy.h"
#include "internal/plan_parts.h"
#include "internal/status_line.h"
#include "internal/zone_span.h"
#include "migration/tables.h"
#include "terminal/interruption.h"
#include "terminal/log.h"

namespace migration {
namespace {

using support::Error;
using support::Result;
using support::Status;

// What a termination signal's last log line says, by where the run is.
constexpr const char* kInterruptedBeforeCommit =
    " before the target commit: nothing was committed; both servers roll back the open "
    "transactions";
constexpr const char* kInterruptedAwaitingCommit =
    " while the target commit's answer was awaited: the outcome is unknown; a re-run replaces "
    "a copy that did land";
constexpr const char* kInterruptedAfterTargetCommit =
    " after the target commit: the target holds the new copy; the source transaction is rolled "
    "back";
constexpr const char* kInterruptedAfterCommits =
    " after the commits: the target holds the new copy";

// What a failed run's line before its failure line says, by where the run stopped.
constexpr const char* kFailedBeforeCommit =
    "Run stopped before the target commit: nothing of it was committed; the target holds what it "
    "held before the run";
constexpr const char* kFailedAtCommit =
    "Run stopped at the target commit, whose answer did not come: whether the target holds the "
    "new copy is unknown; a re-run replaces a copy that did land";
constexpr const char* kFailedCommitRefused =
    "Run stopped at the target commit, which the target refused: nothing of it was committed; "
    "the target holds what it held before the run";
constexpr const char* kFailedAfterTargetCommit =
    "Run stopped after the target commit: the target holds the new copy";

// Rolls its transaction back on scope exit unless a commit or rollback was
// already called on it; the outcome of that rollback is ignored.
class RollbackGuard {
 public:
  explicit RollbackGuard(db::Transaction& tx) : tx_(tx) {}
  ~RollbackGuard() {
    if (!finished_) (void)tx_.rollback();
  }
  RollbackGuard(const RollbackGuard&) = delete;
  RollbackGuard& operator=(const RollbackGuard&) = delete;

  Status commit() {
    finished_ = true;
    return tx_.commit();
  }

 private:
  db::Transaction& tx_;
  bool finished_ = false;
};

// What steps 1 to 4 copied and skipped, for the run's summary.
struct Copied {
  uint64_t StreamMessages = 0;
  int64_t StreamContents = 0;
  int64_t ContextMessages = 0;
  int64_t TaskMessages = 0;
  ChildSkips Skipped;
};

// A count of rows of a child table, with those skipped beside it when there are any: the
// warning lines say which, the summary how many.
std::string childCount(int64_t copied, uint64_t skipped, std::string_view rowWords) {
  if (skipped == 0) return fmt::format("{} {}", copied, rowWords);
  return fmt::format("{} {} ({} skipped)", copied, rowWords, skipped);
}

// The shipped definition of the four tables, which names every column the copy inserts.
constexpr const char* kSchemaFile = "message_tables.sql";

// A table of the copy that has rows of the project would fail at its first insert into a
// missing column, after every step before it was copied; refused before anything is deleted.
Status refuseMissingColumns(const MigrationConfig& config, const RowCounts& counts) {
  for (const MissingColumn& missing : config.Plan.parts().MissingTargetColumns) {
    for (size_t i = 0; i < kMessageTables.size(); ++i) {
      if (kMessageTables[i]->Name != missing.Table || counts[i] == 0) continue;
      return Error(fmt::format(
          "target table {} has no column {}, which the copy of the project's {} rows of {} "
          "inserts into; add it as {} (shipped with the tool) defines it",
          missing.Table, missing.Column, counts[i], missing.Table, kSchemaFile));
    }
  }
  return support::ok();
}

// One line on what the run copied, how long it took and how fast, so a log
// shows at its end whether a run was slow and with what.
std::string summaryLine(const Copied& copied, int64_t millis) {
  const uint64_t rows = copied.StreamMessages + static_cast<uint64_t>(copied.StreamContents) +
                        static_cast<uint64_t>(copied.ContextMessages) +
                        static_cast<uint64_t>(copied.TaskMessages);
  std::string line = fmt::format(
      "Copied {} stream messages, {}, {} and {}: {} {} in ", copied.StreamMessages,
      childCount(copied.StreamContents, copied.Skipped.StreamContents, "stream contents"),
      childCount(copied.ContextMessages, copied.Skipped.ContextMessages, "context messages"),
      childCount(copied.TaskMessages, copied.Skipped.TaskMessages, "task messages"), rows,
      rows == 1 ? "row" : "rows");
  // Under a second a rate says more about the clock than about the run.
  if (millis < 1000) return line + fmt::format("{}ms", std::max<int64_t>(millis, 0));
  return line + fmt::format("{}, {} rows/s", durationText(millis),
                            rows * 1000 / static_cast<uint64_t>(millis));
}

// Step 1, after step 0 found `found` parent rows of the project on the target:
// copies the parents and returns the map from their ids to their copies'.
Result<IDMap> copyParents(db::Transaction& txSource, db::Transaction& txTarget,
                          const MigrationConfig& config, const RowCounts& counts, size_t found) {
  setRunStep(1);
  terminal::logLine("Step 1: Migrating m_stream_messages...");
  ASSIGN_OR_RETURN_WRAPPED(IDMap oldToNewStreamMsgID, "failed to migrate stream messages",
                           migrateStreamMessages(txSource, txTarget, config, counts));
  // A mistyped project id or a wrong source would otherwise replace the
  // target's copy with nothing.
  if (oldToNewStreamMsgID.size() == 0 && found > 0) {
    return Error::wrap(
        "failed to migrate stream messages",
        Error(fmt::format("the source holds no stream messages of project {0}, so the target's "
                          "{1} were kept; if the replacement is intended, remove the target's "
                          "copy of project {0} (README: Removing a project's copy from a "
                          "target), which is all a run from this source would do",
                          config.ProjectID, found)));
  }
  terminal::logf("  Migrated {} stream messages", oldToNewStreamMsgID.size());
  // A mistyped id or the wrong source would otherwise end like a move (every
  // count 0, a success), and a source still holding the project be retired.
  if (oldToNewStreamMsgID.size() == 0) {
    terminal::logf("Warning: the source holds no stream messages of project {}; nothing was copied",
                   config.ProjectID);
  }
  return oldToNewStreamMsgID;
}

// Steps 2 to 4: the child tables, re-pointed through `idMap`.
Status copyChildren(db::Transaction& txSource, db::Transaction& txTarget,
                    const MigrationConfig& config, const RowCounts& counts, const IDMap& idMap,
                    Copied& copied) {
  ChildSkips& skipped = copied.Skipped;
  setRunStep(2);
  terminal::logLine("Step 2: Migrating m_stream_contents...");
  ASSIGN_OR_RETURN_WRAPPED(
      copied.StreamContents, "failed to migrate stream contents",
      migrateStreamContents(txSource, txTarget, config, idMap, counts, skipped.StreamContents));
  terminal::logf("  Migrated {} stream contents", copied.StreamContents);

  setRunStep(3);
  terminal::logLine("Step 3: Migrating m_context_messages...");
  ASSIGN_OR_RETURN_WRAPPED(
      copied.ContextMessages, "failed to migrate context messages",
      migrateContextMessages(txSource, txTarget, config, idMap, counts, skipped.ContextMessages));
  terminal::logf("  Migrated {} context messages", copied.ContextMessages);

  setRunStep(4);
  terminal::logLine("Step 4: Migrating m_task_messages...");
  ASSIGN_OR_RETURN_WRAPPED(
      copied.TaskMessages, "failed to migrate task messages",
      migrateTaskMessages(txSource, txTarget, config, idMap, counts, skipped.TaskMessages));
  terminal::logf("  Migrated {} task messages", copied.TaskMessages);
  return support::ok();
}

// Steps 0 to 4, inside the two open transactions.
Status copyProject(db::Transaction& txSource, db::Transaction& txTarget,
                   const MigrationConfig& config, const RowCounts& counts, ProjectLock& lock,
                   Copied& copied) {
  // Before anything is deleted, and in the source transaction's snapshot, so the span judged
  // is the span of what the copy reads.
  ASSIGN_OR_RETURN(
      const auto zoneRefusal,
      zoneSpanRefusal(txSource, txTarget, config.Plan.parts().Zones, config.ProjectID));
  if (zoneRefusal) return Error(*zoneRefusal);
  setRunStep(0);
  terminal::logLine("Step 0: Cleaning existing data in target database...");
  ASSIGN_OR_RETURN_WRAPPED(const size_t found, "failed to clean existing data",
                           cleanExistingData(txTarget, config, lock));
  terminal::logLine("  Existing data cleaned");

  ASSIGN_OR_RETURN(const IDMap idMap, copyParents(txSource, txTarget, config, counts, found));
  copied.StreamMessages = idMap.size();
  return copyChildren(txSource, txTarget, config, counts, idMap, copied);
}

// The run between its begins and its commits; `outcome` is kept true to what a failure would
// leave in the target. Returns after the exit clean-up rolled back what it had to.
Status runTransactions(const MigrationConfig& config, const char*& outcome) {
  outcome = kFailedBeforeCommit;
  startRunClock();
  ASSIGN_OR_RETURN_WRAPPED(db::Transaction txSource, "failed to begin source transaction",
                           config.SourceDB->begin());
  RollbackGuard sourceGuard(txSource);
  // Counted before the target is touched: the whole run's progress and what the target's
  // columns must take are known before anything is deleted.
  ASSIGN_OR_RETURN(const RowCounts counts, countProjectRows(txSource, config));
  setRunTotal(counts[0] + counts[1] + counts[2] + counts[3]);
  RETURN_IF_ERROR(refuseMissingColumns(config, counts));

  // Read committed whatever the target session's level: the locks of the target
  // transaction are then its own project's rows alone, never the gaps beside them,
  // which runs of other projects insert into. A binary log of statements refuses row
  // changes at read committed, so there the session's level stays.
  ASSIGN_OR_RETURN_WRAPPED(db::Transaction txTarget, "failed to begin target transaction",
                           config.Plan.parts().TargetLogsStatements
                               ? config.TargetDB->begin()
                               : config.TargetDB->beginReadCommitted());
  // Released after the target transaction ended, whichever way it ended.
  ProjectLock lock(txTarget, config.ProjectID);
  // Declared after the source guard, so it runs first on the way out.
  RollbackGuard targetGuard(txTarget);

  Copied copied;
  RETURN_IF_ERROR(copyProject(txSource, txTarget, config, counts, lock, copied));

  // A refused commit leaves the note as it is: the answer may as well have been lost.
  terminal::setInterruptionNote(kInterruptedAwaitingCommit);
  outcome = kFailedAtCommit;
  if (auto st = targetGuard.commit(); !st) {
    if (st.error().code() == Error::Code::CommitRefused) outcome = kFailedCommitRefused;
    return Error::wrap("failed to commit target transaction", st.error());
  }
  // The next run of the project may go ahead while the source's transaction ends.
  lock.release();
  terminal::setInterruptionNote(kInterruptedAfterTargetCommit);
  outcome = kFailedAfterTargetCommit;
  const Status st = sourceGuard.commit();
  terminal::setInterruptionNote(kInterruptedAfterCommits);
  RETURN_IF_ERROR_WRAPPED("failed to commit source transaction", st);
  terminal::logLine(summaryLine(copied, runMillis()));
  return support::ok();
}

}  // namespace

Status migrateProject(const MigrationConfig& config) {
  terminal::setInterruptionNote(kInterruptedBeforeCommit);
  const char* outcome = nullptr;
  auto st = runTransactions(config, outcome);
  // The failure line alone would not say what became of the target's deletions.
  if (!st) terminal::logLine(outcome);
  return st;
}

}  // namespace migration
