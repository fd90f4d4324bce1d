// A run that fails at any point must leave the target as it was before the run (or, once the
// target is committed, hold exactly one complete copy), and must finish its transactions in the
// right order: the target rolled back before the source, and nothing rolled back after a commit
// was tried. The faults are real ones, injected by proxies in front of the test servers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_proxy.h"
#include "tests/support/fixtures.h"
#include "tests/support/rows.h"

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// The seed rows and several queries below spell this number out, so it cannot be changed here
// alone.
constexpr uint64_t kProject = 42;

// Project 42 in the source, next to project 43, whose rows must never travel; parent 12 has an
// empty, hidden content as well.
const std::string kSourceRows = std::string(kProjectSourceRows) + R"sql(
INSERT INTO m_stream_contents (id, main_message_id, agent_gen_message_id, type, content,
  formatted_content, metadata, message_timestamp, `show`, received_at, created_at) VALUES
(33, 12, NULL, 'text', '', '', NULL, '2024-03-01 09:01:00', 0, '2024-03-01 09:01:00',
  '2024-03-01 09:01:00');
)sql";

// The target: an older copy of project 42 (parents 100 and 101) beside project 44's rows.
const std::string kTargetRows =
    insertRows("m_stream_messages",
               {{{"id", "100"}, {"uid", "501"}, {"project_id", "42"}, {"content", "'old copy'"}},
                {{"id", "101"}, {"uid", "501"}, {"project_id", "42"}, {"content", "'old answer'"}},
                {{"id", "102"}, {"uid", "701"}, {"project_id", "44"}, {"content", "'keep me'"}}}) +
    ";" +
    insertRows("m_stream_contents",
               {{{"id", "200"}, {"main_message_id", "100"}, {"content", "'old copy'"}},
                {{"id", "201"}, {"main_message_id", "101"}, {"content", "'old answer'"}},
                {{"id", "202"}, {"main_message_id", "102"}, {"content", "'keep me'"}}}) +
    ";" +
    insertRows("m_context_messages", {{{"id", "300"},
                                       {"main_message_id", "100"},
                                       {"uid", "501"},
                                       {"project_id", "42"},
                                       {"content", "'old'"}},
                                      {{"id", "301"},
                                       {"main_message_id", "102"},
                                       {"uid", "701"},
                                       {"project_id", "44"},
                                       {"content", "'keep'"}}}) +
    ";" +
    insertRows("m_task_messages", {{{"id", "400"},
                                    {"main_message_id", "101"},
                                    {"uid", "501"},
                                    {"project_id", "42"},
                                    {"content", "'old task'"}},
                                   {{"id", "401"},
                                    {"main_message_id", "102"},
                                    {"uid", "701"},
                                    {"project_id", "44"},
                                    {"content", "'keep'"}}});

// Extra rows of project 42 for the cases that must cut a result while it is still streaming:
// about a megabyte per table, far more than the proxy lets through before the cut.
std::string bulkRows(int parents, int contextMessages) {
  // No ids are given, so the database assigns them. The context rows all hang on parent 7, which
  // means that kSourceRows has to be loaded first. Stream contents and task messages get no extra
  // rows, so their expected counts stay the same.
  return insertSelect("m_stream_messages",
                      {{"uid", "501"},
                       {"project_id", "42"},
                       {"message_timestamp", "'2024-03-02 10:00:00'"},
                       {"agent_gen_message_id", "CONCAT('bulk-', seq)"},
                       {"content", "REPEAT('x', 1000)"},
                       {"turn_id", "seq"}},
                      "FROM seq_1_to_" + std::to_string(parents)) +
         ";" +
         insertSelect("m_context_messages",
                      {{"main_message_id", "7"},
                       {"uid", "501"},
                       {"project_id", "42"},
                       {"content", "REPEAT('c', 1000)"}},
                      "FROM seq_1_to_" + std::to_string(contextMessages));
}

// The rows of project 42 that a complete run copies, per table.
struct Counts {
  // Parents 7, 9 and 12; parent 8 belongs to project 43.
  int StreamMessages = 3;
  // Rows 30 to 33. Row 34 hangs on parent 8 and stays behind, although the table's rows name no
  // project themselves.
  int StreamContents = 4;
  // Rows 50 and 51; row 52 is project 43's.
  int ContextMessages = 2;
  // Rows 70 and 71; row 72 is project 43's.
  int TaskMessages = 2;
};

// The index is the step number, which expectedLog relies on.
const std::vector<std::string> kHeadings = {
    "Step 0: Cleaning existing data in target database...",
    "Step 1: Migrating m_stream_messages...",
    "Step 2: Migrating m_stream_contents...",
    "Step 3: Migrating m_context_messages...",
    "Step 4: Migrating m_task_messages...",
};

// What step 0 writes for the target's older copy.
const std::vector<std::string> kCleanLines = {
    "  Found 2 existing stream messages to clean",
    "  Deleted 1 task messages",
    "  Deleted 1 context messages",
    "  Deleted 2 stream contents",
    "  Deleted 2 stream messages",
};

// The log of a run that gets as far as `step` (5: both commits) and fails there after the step
// wrote `stepLines`; with an empty `failure`, the log of a successful run.
std::vector<std::string> expectedLog(const std::string& sides, int step,
                                     const std::vector<std::string>& stepLines,
                                     const std::string& failure, const Counts& counts = {}) {
  const std::vector<std::vector<std::string>> done = {
      [] {
        auto lines = kCleanLines;
        lines.push_back("  Existing data cleaned");
        return lines;
      }(),
      {"  Migrated " + std::to_string(counts.StreamMessages) + " stream messages"},
      {"  Migrated " + std::to_string(counts.StreamContents) + " stream contents"},
      {"  Migrated " + std::to_string(counts.ContextMessages) + " context messages"},
      {"  Migrated " + std::to_string(counts.TaskMessages) + " task messages"},
  };
  std::vector<std::string> lines = {"Starting migration for project_id=42", sides};
  for (int s = 0; s < 5 && s <= step; ++s) {
    lines.push_back(kHeadings[s]);
    const auto& after = s < step ? done[s] : stepLines;
    lines.insert(lines.end(), after.begin(), after.end());
  }
  if (failure.empty()) {
    lines.push_back(summaryLine(counts.StreamMessages, counts.StreamContents,
                                counts.ContextMessages, counts.TaskMessages));
    lines.push_back("Migration completed successfully!");
    return lines;
  }
  // What the target holds, by where the run stopped.
  if (failure.starts_with("failed to commit target transaction: Error ")) {
    lines.push_back(
        "Run stopped at the target commit, which the target refused: nothing of it was "
        "committed; the target holds what it held before the run");
  } else if (failure.starts_with("failed to commit target transaction: ")) {
    lines.push_back(
        "Run stopped at the target commit, whose answer did not come: whether the target holds "
        "the new copy is unknown; a re-run replaces a copy that did land");
  } else if (failure.starts_with("failed to commit source transaction: ")) {
    lines.push_back("Run stopped after the target commit: the target holds the new copy");
  } else {
    lines.push_back(
        "Run stopped before the target commit: nothing of it was committed; the target holds "
        "what it held before the run");
  }
  lines.push_back("Migration failed: " + failure);
  return lines;
}

// Compares whole entries, so a longer command that merely starts with this text is not counted.
size_t countOf(const std::vector<std::string>& log, const std::string& command) {
  return static_cast<size_t>(std::count(log.begin(), log.end(), command));
}

std::optional<uint64_t> sequenceOf(const std::vector<LoggedCommand>& log,
                                   const std::string& command) {
  // Gives the first match, which is the only one for a rollback once the caller has checked that
  // there is just one in the log.
  for (const LoggedCommand& entry : log) {
    if (entry.Text == command) return entry.Sequence;
  }
  return std::nullopt;
}

// A rule that answers `match` with a deadlock in place of the server.
FaultRule serverError(FaultRule::Command match, std::string sql, int occurrence = 1,
                      bool prefix = false) {
  // By default the first command with exactly this text is refused. A longer statement is matched
  // by its beginning, with prefix set.
  return {.Match = match,
          .Sql = std::move(sql),
          .Prefix = prefix,
          .Occurrence = occurrence,
          .Do = FaultRule::Action::Error,
          .Code = 1213,
          .SqlState = "40001",
          .Message = "Deadlock found when trying to get lock; try restarting transaction"};
}
// Repeats the code, the state and the message of serverError in the form in which the tool reports
// them, so the two have to change together.
const std::string kDeadlock =
    "Error 1213 (40001): Deadlock found when trying to get lock; try restarting transaction";

// Picks a command by its position among the executions that pass one proxy. Prepares are not
// counted, so a statement prepared once and executed for three rows counts three. With another
// action the error fields stay filled in, but the client then sees a lost connection.
FaultRule nthExecute(int occurrence, FaultRule::Action action = FaultRule::Action::Error) {
  FaultRule rule = serverError(FaultRule::Command::Execute, "", occurrence);
  rule.Do = action;
  return rule;
}

// Unlike kDeadlock this has no code and state in front: the client noticed the loss itself, and no
// server error packet arrived.
const std::string kLost = "Lost connection to server during query";

// The statements the rules aim at, as the tool sends them.
const std::string kInsertStream = "INSERT INTO m_stream_messages\n";
// The inserts are matched up to the line break after the table name, which leaves the rules
// independent of the column list that follows.
const std::string kInsertContext = "INSERT INTO m_context_messages\n";
const std::string kInsertTask = "INSERT INTO m_task_messages\n";
const std::string kSelectStream = "SELECT id, uid, project_id, sender_id";
// This and kSelectTask share their first two columns, so each prefix has to run on to the columns
// that differ. If it were cut after main_message_id, one rule could fire on the other table's
// select.
const std::string kSelectContents = "SELECT id, main_message_id, agent_gen_message_id";
const std::string kSelectTask = "SELECT id, main_message_id, uid, project_id";

// Target executions before the first insert: the session zone's offsets over the project's
// TIMESTAMP values, the project's lock, the id query, the reads of the children's ids and one
// deletion per row (a task and a context message, two contents, two parents).
constexpr int kCleanExecutes = 12;

// One fault and all that must follow from it: how far the log gets, how the failure is worded, and
// how each connection ends. The test body has no branches for single cases beyond the larger seed,
// so a new case is just another entry in kCases.
struct FaultCase {
  const char* Name;
  Side Where;  // the proxy that carries the rule
  FaultRule Rule;
  int Step;  // -1: a begin; 0 to 4: that step; 5: a commit, after every step succeeded
  // Only what the failing step itself wrote before the fault; expectedLog adds the lines of the
  // steps before it.
  std::vector<std::string> StepLines{};
  std::string Failure;  // after "Migration failed: "
  // How the last command each server gets begins; "QUERY ROLLBACK" means it was rolled back.
  std::string SourceLast;
  // A server whose connection was dropped cannot receive a rollback, so its log ends with the
  // command that was cut, such as "EXECUTE" in TargetLostAtContentsInsert.
  std::string TargetLast;
  // Needed where the cut comes after 200000 bytes: the small seed's whole result would pass below
  // that limit and the rule would not break anything.
  bool Bulk = false;  // seed the large project
  // The source's connection parameters; the text protocol streams its rows differently.
  std::string SourceParams = kDefaultParams;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FaultCase. Failure messages then show the name of the case and not its raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

const char* const kRollback = "QUERY ROLLBACK";
const std::string kTakeLock =
    "PREPARE SELECT GET_LOCK(LEFT(CONCAT('migrate-messages ', ?, ' ', DATABASE()), 64), "
    "@@innodb_lock_wait_timeout)";
const std::string kReleaseLock =
    "PREPARE SELECT RELEASE_LOCK(LEFT(CONCAT('migrate-messages ', ?, ' ', DATABASE()), 64))";

// The source's executions, numbered: the four tables' counts, the span of the project's
// TIMESTAMP values and the session zone's offsets over it, then each step's read statement.
constexpr int sourceReadExecute(int step) { return 6 + step; }

const FaultCase kCases[] = {
    {.Name = "BeginSource",
     .Where = Side::Source,
     .Rule = serverError(FaultRule::Command::Query, "START TRANSACTION"),
     .Step = -1,
     .Failure = "failed to begin source transaction: " + kDeadlock,
     .SourceLast = "QUERY START TRANSACTION",
     // After its ping the target sees only the read-only checks, its newest messages last.
     .TargetLast = "QUERY SELECT MAX(CAST(message_timestamp AS DATETIME(6)))"},
    {.Name = "BeginTarget",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Query, "START TRANSACTION"),
     .Step = -1,
     .Failure = "failed to begin target transaction: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = "QUERY START TRANSACTION"},
    // The zones are judged inside the transactions, before step 0.
    {.Name = "ZoneSpan",
     .Where = Side::Source,
     .Rule = serverError(FaultRule::Command::Prepare, "SELECT t0.l0", 1, true),
     .Step = -1,
     .Failure = "failed to read the span of the TIMESTAMP values: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "ZoneOffsetsOfTheTarget",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Execute, "", 1),
     .Step = -1,
     .Failure = "failed to sample the target session's time zone: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "CleanIdQuery",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare,
                         "SELECT id FROM m_stream_messages WHERE project_id = ? FOR UPDATE"),
     .Step = 0,
     .Failure =
         "failed to clean existing data: failed to query existing stream messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "CleanLock",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare, kTakeLock.substr(8)),
     .Step = 0,
     .Failure = "failed to clean existing data: failed to take the project's lock: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "CleanTaskIds",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare,
                         "SELECT id FROM m_task_messages WHERE project_id = ?"),
     .Step = 0,
     .StepLines = {kCleanLines[0]},
     .Failure = "failed to clean existing data: failed to delete task messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "CleanTaskDelete",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare, "DELETE FROM m_task_messages WHERE id = ?"),
     .Step = 0,
     .StepLines = {kCleanLines[0]},
     .Failure = "failed to clean existing data: failed to delete task messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "CleanContentsDelete",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare, "DELETE FROM m_stream_contents WHERE id = ?"),
     .Step = 0,
     .StepLines = {kCleanLines[0], kCleanLines[1], kCleanLines[2]},
     .Failure = "failed to clean existing data: failed to delete stream contents: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "CleanParentDeleteExecute",
     .Where = Side::Target,
     .Rule = nthExecute(kCleanExecutes),
     .Step = 0,
     .StepLines = {kCleanLines[0], kCleanLines[1], kCleanLines[2], kCleanLines[3]},
     .Failure = "failed to clean existing data: failed to delete stream messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    // A failed count fails the run before the target transaction begins.
    {.Name = "ContentsCount",
     .Where = Side::Source,
     .Rule = serverError(FaultRule::Command::Execute, "", 2),
     .Step = -1,
     .Failure = "failed to count the rows of m_stream_contents: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = "QUERY SELECT MAX(CAST(message_timestamp AS DATETIME(6)))"},
    {.Name = "StreamSelect",
     .Where = Side::Source,
     .Rule = serverError(FaultRule::Command::Prepare, kSelectStream, 1, true),
     .Step = 1,
     .Failure = "failed to migrate stream messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "StreamInsertPrepare",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare, kInsertStream, 1, true),
     .Step = 1,
     .Failure = "failed to migrate stream messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "StreamSecondInsert",
     .Where = Side::Target,
     .Rule = nthExecute(kCleanExecutes + 2),
     .Step = 1,
     .Failure = "failed to migrate stream messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "SourceLostWhileStreamingParents",
     .Where = Side::Source,
     .Rule = {.Match = FaultRule::Command::Execute,
              .Occurrence = sourceReadExecute(1),
              .Do = FaultRule::Action::DropAfterBytes,
              .Bytes = 200000},
     .Step = 1,
     .Failure = "failed to migrate stream messages: " + kLost,
     .SourceLast = "EXECUTE",
     .TargetLast = kRollback,
     .Bulk = true},
    {.Name = "SourceLostWhileStreamingParentsAsText",
     .Where = Side::Source,
     .Rule = {.Match = FaultRule::Command::Query,
              .Sql = kSelectStream,
              .Prefix = true,
              .Do = FaultRule::Action::DropAfterBytes,
              .Bytes = 200000},
     .Step = 1,
     .Failure = "failed to migrate stream messages: " + kLost,
     .SourceLast = "QUERY " + kSelectStream,
     .TargetLast = kRollback,
     .Bulk = true,
     .SourceParams = kDefaultParams + "&interpolateParams=true"},
    {.Name = "ContentsSelect",
     .Where = Side::Source,
     .Rule = serverError(FaultRule::Command::Prepare, kSelectContents, 1, true),
     .Step = 2,
     .Failure = "failed to migrate stream contents: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "ContentsThirdInsert",
     .Where = Side::Target,
     .Rule = nthExecute(kCleanExecutes + 3 + 3),
     .Step = 2,
     .Failure = "failed to migrate stream contents: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "TargetLostAtContentsInsert",
     .Where = Side::Target,
     .Rule = nthExecute(kCleanExecutes + 3 + 2, FaultRule::Action::Drop),
     .Step = 2,
     .Failure = "failed to migrate stream contents: " + kLost,
     .SourceLast = kRollback,
     .TargetLast = "EXECUTE"},
    {.Name = "ContextInsertPrepare",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare, kInsertContext, 1, true),
     .Step = 3,
     .Failure = "failed to migrate context messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "ContextSelectExecute",
     .Where = Side::Source,
     .Rule = serverError(FaultRule::Command::Execute, "", sourceReadExecute(3)),
     .Step = 3,
     .Failure = "failed to migrate context messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "SourceLostWhileStreamingContext",
     .Where = Side::Source,
     .Rule = {.Match = FaultRule::Command::Execute,
              .Occurrence = sourceReadExecute(3),
              .Do = FaultRule::Action::DropAfterBytes,
              .Bytes = 200000},
     .Step = 3,
     .Failure = "failed to migrate context messages: " + kLost,
     .SourceLast = "EXECUTE",
     .TargetLast = kRollback,
     .Bulk = true},
    {.Name = "TaskSelect",
     .Where = Side::Source,
     .Rule = serverError(FaultRule::Command::Prepare, kSelectTask, 1, true),
     .Step = 4,
     .Failure = "failed to migrate task messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "TaskInsertPrepare",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Prepare, kInsertTask, 1, true),
     .Step = 4,
     .Failure = "failed to migrate task messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    {.Name = "TargetLostAtTaskInsertPrepare",
     .Where = Side::Target,
     .Rule = {.Match = FaultRule::Command::Prepare,
              .Sql = kInsertTask,
              .Prefix = true,
              .Do = FaultRule::Action::Drop},
     .Step = 4,
     .Failure = "failed to migrate task messages: " + kLost,
     .SourceLast = kRollback,
     .TargetLast = "PREPARE " + kInsertTask},
    {.Name = "TaskLastInsert",
     .Where = Side::Target,
     .Rule = nthExecute(kCleanExecutes + 3 + 4 + 2 + 2),
     .Step = 4,
     .Failure = "failed to migrate task messages: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = kRollback},
    // A failed commit finishes the target: no rollback may follow it on that connection.
    {.Name = "TargetCommitError",
     .Where = Side::Target,
     .Rule = serverError(FaultRule::Command::Query, "COMMIT"),
     .Step = 5,
     .Failure = "failed to commit target transaction: " + kDeadlock,
     .SourceLast = kRollback,
     .TargetLast = "QUERY COMMIT"},
    {.Name = "TargetCommitLost",
     .Where = Side::Target,
     .Rule = {.Match = FaultRule::Command::Query, .Sql = "COMMIT", .Do = FaultRule::Action::Drop},
     .Step = 5,
     .Failure = "failed to commit target transaction: " + kLost,
     .SourceLast = kRollback,
     .TargetLast = "QUERY COMMIT"},
};

// Proxies in front of both servers, seeded databases, and the tool pointed through the proxies.
class FaultRunTest : public ServerTest {
 protected:
  // The base class comes first, since the proxies need the server addresses and the seeding needs
  // the databases.
  void SetUp() override {
    ServerTest::SetUp();
    // A skip in the base class returns only from its own SetUp. Without this check the code below
    // would go on without servers.
    if (IsSkipped()) return;
    sourceProxy_ =
        std::make_unique<FaultProxy>(server(Side::Source)->Host, server(Side::Source)->Port);
    targetProxy_ =
        std::make_unique<FaultProxy>(server(Side::Target)->Host, server(Side::Target)->Port);
    // The rows go in before a test adds its rule, so that seeding cannot use up a rule or shift
    // its count.
    source().exec(kSourceRows);
    target().exec(kTargetRows);
  }

  // Returns a reference to a proxy that SetUp created, so it may be called only in a test that was
  // not skipped.
  FaultProxy& proxy(Side side) { return side == Side::Source ? *sourceProxy_ : *targetProxy_; }

  std::string proxiedSides() const { return sidesLine(sourceProxy_->port(), targetProxy_->port()); }

  RunResult migrateThroughProxies(const std::string& sourceParams = kDefaultParams) {
    // Only the source's parameters vary. Both addresses carry the port of a proxy in place of the
    // server's, which is how every command of the tool gets into the logs.
    return runTool({"-project", std::to_string(kProject), "-source",
                    dsn(Side::Source, sourceParams, sourceProxy_->port()), "-target",
                    dsn(Side::Target, kDefaultParams, targetProxy_->port())});
  }

  // Owned by the fixture and not by a run, so that the logs can still be read after the tool has
  // exited.
  std::unique_ptr<FaultProxy> sourceProxy_;
  std::unique_ptr<FaultProxy> targetProxy_;
};

// The parameter is added in a class of its own, so that FaultRunTest can also serve plain TEST_F
// tests.
class FaultRun : public FaultRunTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultRun, LeavesTheTargetAsItWasAndFinishesBothTransactions) {
  const FaultCase& c = GetParam();
  Counts counts;
  if (c.Bulk) {
    source().exec(bulkRows(2000, 2000));
    counts.StreamMessages += 2000;
    counts.ContextMessages += 2000;
  }
  const std::string before = target().dumpTables();
  proxy(c.Where).addRule(c.Rule);

  RunResult r = migrateThroughProxies(c.SourceParams);
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(r.Stdout, "");
  std::string failure = c.Failure;
  // A lost connection names the side the tool lost, at the address it was given.
  if (failure.ends_with(kLost)) {
    failure += std::string(" (") + (c.Where == Side::Source ? "source " : "target ") +
               server(c.Where)->Host + ":" + std::to_string(proxy(c.Where).port()) + ")";
  }
  EXPECT_EQ(joinLines(r.Lines),
            joinLines(expectedLog(proxiedSides(), c.Step, c.StepLines, failure, counts)));
  EXPECT_EQ(proxy(c.Where).firedCount(), 1u);
  EXPECT_EQ(target().dumpTables(), before);

  const std::vector<std::string> sourceLog = sourceProxy_->commandLog();
  std::vector<std::string> targetLog = targetProxy_->commandLog();
  ASSERT_FALSE(sourceLog.empty());
  ASSERT_FALSE(targetLog.empty());
  // The project's lock, once taken, is released after the target transaction ended, on every
  // way out but a lost connection (whose end releases it on the server).
  const std::vector<std::string> release = {kReleaseLock, "EXECUTE", "CLOSE"};
  const bool tookLock = countOf(targetLog, kTakeLock) == 1 && c.Name != std::string("CleanLock");
  const bool released = targetLog.size() >= release.size() &&
                        std::equal(release.begin(), release.end(), targetLog.end() - 3);
  EXPECT_EQ(released, tookLock && !(c.Where == Side::Target && c.Failure.ends_with(kLost)))
      << joinLines(targetLog);
  if (released) targetLog.resize(targetLog.size() - release.size());
  EXPECT_EQ(countOf(targetLog, kReleaseLock), 0u) << joinLines(targetLog);
  EXPECT_TRUE(sourceLog.back().starts_with(c.SourceLast)) << joinLines(sourceLog);
  EXPECT_TRUE(targetLog.back().starts_with(c.TargetLast)) << joinLines(targetLog);
  // One rollback at most per connection, only as its last command, and no commit on a run
  // that failed, except the target commit that is the fault itself.
  for (const std::vector<std::string>* log :
       {&sourceLog, static_cast<const std::vector<std::string>*>(&targetLog)}) {
    EXPECT_EQ(countOf(*log, kRollback), log->back() == kRollback ? 1u : 0u) << joinLines(*log);
    EXPECT_EQ(countOf(*log, "QUERY COMMIT"), log->back() == "QUERY COMMIT" ? 1u : 0u)
        << joinLines(*log);
  }
  if (sourceLog.back() == kRollback && targetLog.back() == kRollback) {
    auto targetRollback = sequenceOf(targetProxy_->sequencedLog(), kRollback);
    auto sourceRollback = sequenceOf(sourceProxy_->sequencedLog(), kRollback);
    ASSERT_TRUE(targetRollback && sourceRollback);
    EXPECT_LT(*targetRollback, *sourceRollback) << "the target must be rolled back first";
  }
}

// The names of the cases become part of the test names, so they must be unique and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Faults, FaultRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.Name);
                         });

// Rows of `project` in `db` with everything that a copy keeps, without the ids the target
// assigns: children name their parent by the parent's agent_gen_message_id.
std::string projectRows(Db& db, uint64_t project) {
  // Gives text that is equal for source and target exactly when the copied values are. Sorting by
  // all the selected columns makes the order independent of ids, and a row copied twice shows up
  // as an extra line.
  const std::string p = std::to_string(project);
  auto dump = [&](const std::string& sql) {
    std::string out;
    for (const Row& row : db.rows(sql)) {
      // Values are quoted and NULL is not, so a NULL differs from an empty text and from the text
      // NULL.
      for (const auto& v : row) out += (v ? "'" + *v + "'" : std::string("NULL")) + "\t";
      out += "\n";
    }
    return out + "--\n";
  };
  // Naming parents this way works because each seeded parent has its own value: gen-7, gen-9 and
  // gen-12. A child that points at a missing parent drops out of the join, and so makes the
  // target's text shorter than the source's.
  return dump(
             "SELECT uid, project_id, sender_id, sender_agent_type, type, message_timestamp, "
             "agent_gen_message_id, content, formatted_content, task_id, task_status, turn_id, "
             "agent_message_id, source, metadata, received_at, created_at, `show` "
             "FROM m_stream_messages WHERE project_id = " +
             p + " ORDER BY 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18") +
         dump(
             "SELECT m.agent_gen_message_id, c.agent_gen_message_id, c.type, c.content, "
             "c.formatted_content, c.metadata, c.message_timestamp, c.`show`, c.received_at, "
             "c.created_at FROM m_stream_contents c JOIN m_stream_messages m "
             "ON m.id = c.main_message_id WHERE m.project_id = " +
             p + " ORDER BY 1,2,3,4,5,6,7,8,9,10") +
         dump(
             "SELECT m.agent_gen_message_id, c.ownership, c.uid, c.project_id, c.turn_id, "
             "c.agent_message_id, c.sender_id, c.sender_agent_type, c.type, c.source, c.content, "
             "c.formatted_content, c.metadata, c.message_timestamp, c.agent_gen_message_id, "
             "c.`show`, c.received_at, c.created_at FROM m_context_messages c "
             "JOIN m_stream_messages m ON m.id = c.main_message_id WHERE c.project_id = " +
             p + " ORDER BY 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18") +
         dump(
             "SELECT m.agent_gen_message_id, t.uid, t.project_id, t.sender_id, "
             "t.sender_agent_type, t.type, t.message_timestamp, t.agent_gen_message_id, "
             "t.content, t.formatted_content, t.task_status, t.turn_id, t.agent_message_id, "
             "t.source, t.metadata, t.`show`, t.received_at, t.created_at FROM m_task_messages t "
             "JOIN m_stream_messages m ON m.id = t.main_message_id WHERE t.project_id = " +
             p + " ORDER BY 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18");
}

// Every target row that is not project 42's own, by id.
std::string otherRows(Db& db) {
  // Here the ids are included, unlike in projectRows: these rows must not be touched at all, so
  // even a row deleted and inserted again under a new id has to show.
  std::string out;
  // Stream contents are selected through their parent, because their project is known only from
  // there.
  for (const char* sql :
       {"SELECT * FROM m_stream_messages WHERE project_id <> 42 ORDER BY id",
        "SELECT c.* FROM m_stream_contents c JOIN m_stream_messages m ON m.id = c.main_message_id "
        "WHERE m.project_id <> 42 ORDER BY c.id",
        "SELECT * FROM m_context_messages WHERE project_id <> 42 ORDER BY id",
        "SELECT * FROM m_task_messages WHERE project_id <> 42 ORDER BY id"}) {
    for (const Row& row : db.rows(sql)) {
      for (const auto& v : row) out += (v ? "'" + *v + "'" : std::string("NULL")) + "\t";
      out += "\n";
    }
    // Closes each table's part, even an empty one, so that rows of one table cannot pass for rows
    // of the next.
    out += "--\n";
  }
  return out;
}

uint64_t targetProjectRows(Db& db, const char* table) {
  const std::string t = table;
  // The contents are counted through their parents. Rows without a parent are therefore not
  // counted.
  if (t == "m_stream_contents") {
    return db.count(
        "SELECT COUNT(*) FROM m_stream_contents c JOIN m_stream_messages m "
        "ON m.id = c.main_message_id WHERE m.project_id = 42");
  }
  return db.count("SELECT COUNT(*) FROM " + t + " WHERE project_id = 42");
}

using FaultCommit = FaultRunTest;

TEST_F(FaultCommit, SourceCommitFailureLeavesOneCompleteCopyAndARerunKeepsOne) {
  const std::string others = otherRows(target());
  const std::string sourceCopy = projectRows(source(), kProject);
  sourceProxy_->addRule(serverError(FaultRule::Command::Query, "COMMIT"));

  RunResult r = migrateThroughProxies();
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(joinLines(r.Lines),
            joinLines(expectedLog(proxiedSides(), 5, {},
                                  "failed to commit source transaction: " + kDeadlock)));
  const std::vector<std::string> sourceLog = sourceProxy_->commandLog();
  const std::vector<std::string> targetLog = targetProxy_->commandLog();
  ASSERT_FALSE(sourceLog.empty());
  EXPECT_EQ(sourceLog.back(), "QUERY COMMIT");
  EXPECT_EQ(countOf(sourceLog, kRollback), 0u) << joinLines(sourceLog);
  EXPECT_EQ(countOf(targetLog, "QUERY COMMIT"), 1u);
  EXPECT_EQ(countOf(targetLog, kRollback), 0u) << joinLines(targetLog);
  EXPECT_EQ(projectRows(target(), kProject), sourceCopy);
  EXPECT_EQ(otherRows(target()), others);

  RunResult again = migrate(kProject);
  EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(projectRows(target(), kProject), sourceCopy);
  EXPECT_EQ(otherRows(target()), others);
  EXPECT_EQ(targetProjectRows(target(), "m_stream_messages"), 3u);
  EXPECT_EQ(targetProjectRows(target(), "m_stream_contents"), 4u);
}

// The source server drops a client that reads nothing for its net_write_timeout: a target that
// waits on a lock while the source streams rows loses the source, and the line says so; with a
// longer net_write_timeout in the source string the same wait passes.
class SlowTarget : public ServerTest {};

TEST_F(SlowTarget, ASourceThatGivesUpWhileTheTargetWaitsIsNamedAndALongerLimitLetsTheRunWait) {
  // Contents large enough to fill the socket buffers, so that the source has to wait to send.
  source().exec(kSourceRows);
  source().exec(insertSelect("m_stream_contents",
                             {{"main_message_id", "7"}, {"content", "REPEAT('x', 1024 * 1024)"}},
                             "FROM seq_1_to_40"));
  for (const char* limit : {"1", "600"}) {
    SCOPED_TRACE(std::string("net_write_timeout=") + limit);
    target().resetTables();
    Db holder(Side::Target, Database);
    holder.exec("LOCK TABLES m_stream_contents WRITE");
    BackgroundRun run({"-project", std::to_string(kProject), "-source",
                       dsn(Side::Source, kDefaultParams + "&net_write_timeout=" + limit), "-target",
                       dsn(Side::Target)});
    ASSERT_TRUE(run.waitForStderr(kHeadings[2], 20s));
    std::this_thread::sleep_for(3s);
    holder.exec("UNLOCK TABLES");
    RunResult r = run.wait(60s);
    ASSERT_GE(r.Lines.size(), 2u) << r.Stderr;
    if (std::string(limit) == "600") {
      EXPECT_EQ(r.ExitCode, 0) << r.Stderr;
      continue;
    }
    EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
    EXPECT_EQ(r.Lines.back(),
              "Migration failed: failed to migrate stream contents: Lost connection to server "
              "during query (source " +
                  server(Side::Source)->Host + ":" + std::to_string(server(Side::Source)->Port) +
                  ")");
  }
}

// The target commit lands and only its answer is lost: the run cannot know the outcome and
// fails, the target holds the one new copy, and a re-run replaces it with exactly one copy.
TEST_F(FaultCommit, TargetCommitAnswerLostLeavesOneCopyAndARerunKeepsOne) {
  const std::string others = otherRows(target());
  const std::string sourceCopy = projectRows(source(), kProject);
  targetProxy_->addRule({.Match = FaultRule::Command::Query,
                         .Sql = "COMMIT",
                         .Do = FaultRule::Action::DropAfterBytes,
                         .Bytes = 0});

  RunResult r = migrateThroughProxies();
  EXPECT_EQ(r.ExitCode, 1) << r.Stderr;
  EXPECT_EQ(joinLines(r.Lines),
            joinLines(expectedLog(proxiedSides(), 5, {},
                                  "failed to commit target transaction: " + kLost + " (target " +
                                      server(Side::Target)->Host + ":" +
                                      std::to_string(targetProxy_->port()) + ")")));
  EXPECT_EQ(targetProxy_->firedCount(), 1u);
  const std::vector<std::string> targetLog = targetProxy_->commandLog();
  ASSERT_FALSE(targetLog.empty());
  EXPECT_EQ(targetLog.back(), "QUERY COMMIT");
  EXPECT_EQ(countOf(targetLog, kRollback), 0u) << joinLines(targetLog);
  EXPECT_EQ(sourceProxy_->commandLog().back(), kRollback);
  EXPECT_EQ(projectRows(target(), kProject), sourceCopy);
  EXPECT_EQ(otherRows(target()), others);

  RunResult again = migrate(kProject);
  EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(projectRows(target(), kProject), sourceCopy);
  EXPECT_EQ(otherRows(target()), others);
  EXPECT_EQ(targetProjectRows(target(), "m_stream_messages"), 3u);
  EXPECT_EQ(targetProjectRows(target(), "m_stream_contents"), 4u);
  EXPECT_EQ(targetProjectRows(target(), "m_context_messages"), 2u);
  EXPECT_EQ(targetProjectRows(target(), "m_task_messages"), 2u);
}

// A process killed in the middle of the copy: the server discards the open target transaction,
// so the target keeps its committed rows, and the next run copies everything.
class CrashRun : public ServerTest {};

TEST_F(CrashRun, KilledMidCopyLeavesTheTargetUnchangedAndTheNextRunCompletes) {
  constexpr int kBulkParents = 20000;
  source().exec(kSourceRows);
  source().exec(
      insertSelect("m_stream_messages",
                   {{"uid", "501"}, {"project_id", "42"}, {"content", "CONCAT('bulk ', seq)"}},
                   "FROM seq_1_to_" + std::to_string(kBulkParents)));
  target().exec(kTargetRows);
  const std::string before = target().dumpTables();

  BackgroundRun run({"-project", std::to_string(kProject), "-source", dsn(Side::Source), "-target",
                     dsn(Side::Target)});
  // Mid-copy means: the tool's open target transaction already holds inserted parents, which
  // only a reader of uncommitted rows can see.
  Db observer(Side::Target, Database);
  observer.exec("SET SESSION TRANSACTION ISOLATION LEVEL READ UNCOMMITTED");
  bool midCopy = false;
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       run.running() && std::chrono::steady_clock::now() < deadline;) {
    if (observer.count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 42") > 1000) {
      midCopy = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  run.kill(SIGKILL);
  RunResult killed = run.wait();
  ASSERT_TRUE(midCopy) << "the copy never got under way:\n" << killed.Stderr;
  EXPECT_EQ(killed.ExitCode, 128 + SIGKILL) << killed.Stderr;
  ASSERT_FALSE(killed.Lines.empty());
  EXPECT_EQ(killed.Lines.back(), kHeadings[1]) << killed.Stderr;
  EXPECT_EQ(target().dumpTables(), before);

  RunResult again = migrate(kProject);
  Counts counts;
  counts.StreamMessages += kBulkParents;
  EXPECT_EQ(again.ExitCode, 0) << again.Stderr;
  EXPECT_EQ(joinLines(maskSummaryTimes(again.Lines)),
            joinLines(expectedLog(sidesLine(), 5, {}, "", counts)));
  EXPECT_EQ(targetProjectRows(target(), "m_stream_messages"), 3u + kBulkParents);
  EXPECT_EQ(targetProjectRows(target(), "m_stream_contents"), 4u);
  EXPECT_EQ(targetProjectRows(target(), "m_context_messages"), 2u);
  EXPECT_EQ(targetProjectRows(target(), "m_task_messages"), 2u);
  EXPECT_EQ(target().count("SELECT COUNT(*) FROM m_stream_messages WHERE project_id = 44"), 1u);
}

}  // namespace
}  // namespace testsupport
