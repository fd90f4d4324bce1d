// Step 0 of a run: the target's earlier copy of the project goes before the
// new one is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/client.h"
#include "migration/config.h"
#include "support/error.h"

namespace migration {

class CleanStatus;

// The target's named lock of the project in its database. It serialises runs of
// one project, which row locks cannot do while the target holds no row of it yet;
// runs of other projects never meet it. COMMIT and ROLLBACK leave it held, so it
// goes at release() or, failing that, on destruction: declare it before the
// target transaction's guard, so that the rollback comes first.
class ProjectLock {
 public:
  ProjectLock(db::Transaction& txTarget, uint64_t projectID)
      : tx_(txTarget), projectID_(projectID) {}
  ~ProjectLock() { release(); }
  ProjectLock(const ProjectLock&) = delete;
  ProjectLock& operator=(const ProjectLock&) = delete;

  // Waits for the lock, up to the target session's row-lock-wait limit; fails
  // when another run of the project holds it that long.
  support::Status take(CleanStatus& progress);
  // Releases the lock if held; its outcome is ignored (a lost connection ends it anyway).
  void release();

 private:
  db::Transaction& tx_;
  uint64_t projectID_;
  bool held_ = false;
};

// Takes `lock`, then deletes the project's rows from the target's four tables,
// children first, when the target holds parent rows of the project; returns how
// many parent rows it found there. Never ends the transaction.
support::Result<size_t> cleanExistingData(db::Transaction& txTarget, const MigrationConfig& config,
                                          ProjectLock& lock);

}  // namespace migration
