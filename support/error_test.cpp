/*
 * Tests the error macros and the code an error carries. Small helpers return a Result or Status
 * through the macros, and counters passed by reference show how far a helper ran or how often a
 * context was built. The tests then check the message, the code and those counts.
 */
#include "support/error.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

Status failing(std::string message) { return Error(std::move(message)); }
Result<std::string> word(bool ok, std::string text) {
  if (!ok) return Error("no word");
  return text;
}

Result<std::string> joined(bool firstOk, bool secondOk) {
  // Two uses in one scope compile only because each expansion names its own temporary; the second
  // also shows that a const declaration works as the target.
  ASSIGN_OR_RETURN(std::string first, word(firstOk, "a"));
  ASSIGN_OR_RETURN(const std::string second, word(secondOk, "b"));
  return first + second;
}

TEST(ErrorMacros, AssignTwiceInOneScopeAndStopAtTheFirstFailure) {
  EXPECT_EQ(joined(true, true).value(), "ab");
  ASSERT_FALSE(joined(false, true));
  EXPECT_EQ(joined(false, true).error().message(), "no word");
  ASSERT_FALSE(joined(true, false));
  EXPECT_EQ(joined(true, false).error().message(), "no word");
}

// Each step that is passed adds one to reached, so 0 means the first check returned and 2 that
// both let the run go on.
Status passUp(Status inner, int& reached) {
  RETURN_IF_ERROR(inner);
  ++reached;
  RETURN_IF_ERROR(ok());
  ++reached;
  return ok();
}

TEST(ErrorMacros, ReturnIfErrorPassesANamedStatusUpUnchanged) {
  int reached = 0;
  auto st = passUp(failing("lost"), reached);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "lost");
  EXPECT_EQ(reached, 0);
  EXPECT_TRUE(passUp(ok(), reached));
  EXPECT_EQ(reached, 2);
}

Status checkBoth(const Result<int>& first, int& contexts) {
  // Counts its calls, which shows whether a macro evaluated the context.
  auto context = [&contexts] {
    ++contexts;
    return std::string("checking");
  };
  // Three ways through: a failed first stops here, 0 fails in word below, and 1 passes both.
  RETURN_IF_ERROR_WRAPPED(context(), first);
  ASSIGN_OR_RETURN_WRAPPED(const std::string text, context(), word(first.value() > 0, "x"));
  return text == "x" ? ok() : failing("wrong value");
}

TEST(ErrorMacros, WrappedFormsPrefixTheContextAndBuildItOnlyOnFailure) {
  int contexts = 0;
  const Result<int> refused = Error("refused");
  auto st = checkBoth(refused, contexts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "checking: refused");
  // The named Result passed in is read, not moved from.
  EXPECT_EQ(refused.error().message(), "refused");
  EXPECT_EQ(contexts, 1);

  // The counter carries on from 1, so 2 means one more context, built by the assigning macro
  // alone.
  st = checkBoth(0, contexts);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "checking: no word");
  EXPECT_EQ(contexts, 2);

  EXPECT_TRUE(checkBoth(1, contexts));
  EXPECT_EQ(contexts, 2);
}

// The macro stands unbraced before an else, which compiles only while it expands to a single
// statement and leaves no open if to capture that else.
TEST(ErrorMacros, ReturnIfErrorBindsToItsOwnIfWithoutAnElse) {
  auto run = [](bool guard, bool& elseRan) -> Status {
    if (guard)
      RETURN_IF_ERROR(ok());
    else
      elseRan = true;
    return ok();
  };
  bool elseRan = false;
  EXPECT_TRUE(run(true, elseRan));
  EXPECT_FALSE(elseRan);
  EXPECT_TRUE(run(false, elseRan));
  EXPECT_TRUE(elseRan);
}

// The one helper with a code other than the default, so a wrap that dropped the code would show as
// Failed.
Result<int> refusedCommit() { return Error("server said no", Error::Code::CommitRefused); }

Status committed(int& reached) {
  RETURN_IF_ERROR_WRAPPED("failed to commit", refusedCommit());
  ++reached;
  return ok();
}

// Takes the same failure through the assigning macro, which wraps in an expansion of its own.
Result<int> counted() {
  ASSIGN_OR_RETURN_WRAPPED(const int n, "failed to count", refusedCommit());
  return n;
}

// The run tells a refused commit from a lost answer by the code of the error it gets back,
// after every layer wrapped it.
TEST(ErrorCode, EveryWrapKeepsTheCausesCodeAndAPlainErrorIsOnlyFailed) {
  int reached = 0;
  const Status st = committed(reached);
  ASSERT_FALSE(st);
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(st.error().message(), "failed to commit: server said no");
  EXPECT_EQ(st.error().code(), Error::Code::CommitRefused);
  // A second wrap on top of the macro's: the code must survive more than one layer.
  EXPECT_EQ(Error::wrap("run", st.error()).code(), Error::Code::CommitRefused);
  EXPECT_EQ(counted().error().code(), Error::Code::CommitRefused);
  EXPECT_EQ(failing("lost").error().code(), Error::Code::Failed);
  EXPECT_EQ(Error::wrap("run", failing("lost").error()).code(), Error::Code::Failed);
}

}  // namespace
}  // namespace support
