#include "migration/migrate_project.h"

#include <fmt/format.h>

#include "migration/clean.h"
#include "migration/copy.h"
#include "support/log.h"

namespace migration {
namespace {

using support::Error;
using support::Status;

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

}  // namespace

Status migrateProject(const MigrationConfig& config) {
  auto txSource = config.SourceDB->begin();
  if (!txSource) return Error::wrap("failed to begin source transaction", txSource.error());
  RollbackGuard sourceGuard(*txSource);

  auto txTarget = config.TargetDB->begin();
  if (!txTarget) return Error::wrap("failed to begin target transaction", txTarget.error());
  // Declared after the source guard, so it runs first on the way out.
  RollbackGuard targetGuard(*txTarget);

  support::logLine("Step 0: Cleaning existing data in target database...");
  auto found = cleanExistingData(*txTarget, config);
  if (!found) return Error::wrap("failed to clean existing data", found.error());
  support::logLine("  Existing data cleaned");

  support::logLine("Step 1: Migrating m_stream_messages...");
  auto oldToNewStreamMsgID = migrateStreamMessages(*txSource, *txTarget, config);
  if (!oldToNewStreamMsgID) {
    return Error::wrap("failed to migrate stream messages", oldToNewStreamMsgID.error());
  }
  // A mistyped project id or a wrong source would otherwise replace the
  // target's copy with nothing.
  if (oldToNewStreamMsgID->size() == 0 && *found > 0) {
    return Error::wrap("failed to migrate stream messages",
                       Error(fmt::format("the source holds no stream messages of project {}, so "
                                         "the target's {} were kept",
                                         config.ProjectID, *found)));
  }
  support::logf("  Migrated {} stream messages", oldToNewStreamMsgID->size());

  support::logLine("Step 2: Migrating m_stream_contents...");
  auto count = migrateStreamContents(*txSource, *txTarget, config, *oldToNewStreamMsgID);
  if (!count) return Error::wrap("failed to migrate stream contents", count.error());
  support::logf("  Migrated {} stream contents", *count);

  support::logLine("Step 3: Migrating m_context_messages...");
  count = migrateContextMessages(*txSource, *txTarget, config, *oldToNewStreamMsgID);
  if (!count) return Error::wrap("failed to migrate context messages", count.error());
  support::logf("  Migrated {} context messages", *count);

  support::logLine("Step 4: Migrating m_task_messages...");
  count = migrateTaskMessages(*txSource, *txTarget, config, *oldToNewStreamMsgID);
  if (!count) return Error::wrap("failed to migrate task messages", count.error());
  support::logf("  Migrated {} task messages", *count);

  if (auto st = targetGuard.commit(); !st) {
    return Error::wrap("failed to commit target transaction", st.error());
  }
  if (auto st = sourceGuard.commit(); !st) {
    return Error::wrap("failed to commit source transaction", st.error());
  }
  return support::ok();
}

}  // namespace migration
