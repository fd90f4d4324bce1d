#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace testsupport {
namespace {

class RunSequence : public ServerTest {};

TEST_F(RunSequence, EmptyProjectLogsEveryStepAndSucceeds) {
  RunResult r = migrate(777);
  EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  EXPECT_EQ(joinLines(r.Lines),
            "Starting migration for project_id=777\n"
            "Step 0: Cleaning existing data in target database...\n"
            "  No existing data found for this project in target database\n"
            "  Existing data cleaned\n"
            "Step 1: Migrating m_stream_messages...\n"
            "  Migrated 0 stream messages\n"
            "Step 2: Migrating m_stream_contents...\n"
            "  Migrated 0 stream contents\n"
            "Step 3: Migrating m_context_messages...\n"
            "  Migrated 0 context messages\n"
            "Step 4: Migrating m_task_messages...\n"
            "  Migrated 0 task messages\n"
            "Migration completed successfully!\n");
}

}  // namespace
}  // namespace testsupport
