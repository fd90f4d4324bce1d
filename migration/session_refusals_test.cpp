/*
 * Runs readingRefusal over combinations of result, column and reader sets, and checks only whether
 * it refuses, not the wording.
 */
#include "internal/session_refusals.h"

#include <gtest/gtest.h>

namespace migration {
namespace {

// The column lends only its name to the message, so falling back to the first one changes no
// outcome.
const Column& contentColumn() {
  for (const Column& column : kStreamMessages.Columns) {
    if (column.Name == "content") return column;
  }
  return kStreamMessages.Columns.front();
}

TEST(ReadingRefusal, TheTargetReadsTheSourcesBytesAsTheSameCharactersOrIsRefused) {
  struct Case {
    std::optional<std::string> Results;  // the source's character_set_results
    std::string Stored;                  // the source and target columns' set
    std::string Reader;                  // the target's character_set_client and _connection
    bool Refused;
  };
  // With results in utf8mb4, a latin1 column and a binary reader, utf8mb4 bytes would land
  // unconverted in a latin1 column, hence the refusal; with binary results the bytes are latin1
  // already and pass.
  const Case cases[] = {
      {"utf8mb4", "utf8mb4", "utf8mb4", false}, {"utf8", "utf8mb3", "utf8mb4", false},
      {"utf8mb3", "latin1", "utf8", false},     {"ascii", "ascii", "latin1", false},
      {"binary", "latin1", "latin1", false},    {std::nullopt, "utf8mb4", "utf8mb4", false},
      {"binary", "utf8mb4", "binary", false},   {"utf8mb4", "utf8mb4", "latin1", true},
      {"utf8mb4", "utf8mb4", "utf8mb3", true},  {"latin1", "latin1", "utf8mb4", true},
      {"binary", "utf8mb4", "latin1", true},    {"utf8mb4", "utf8mb4", "binary", false},
      {"utf8mb4", "latin1", "binary", true},    {"binary", "latin1", "binary", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Results.value_or("NULL") + " " + c.Stored + " " + c.Reader);
    SideFacts src;
    src.ResultsCharset = c.Results;
    SideFacts dst;
    dst.ClientCharset = c.Reader;
    dst.ConnectionCharset = c.Reader;
    // One object serves as source and target column, so both have the same stored set.
    const ColumnFacts column{"longtext", c.Stored, ""};
    EXPECT_EQ(
        readingRefusal(kStreamMessages, contentColumn(), column, &column, src, dst).has_value(),
        c.Refused);
  }
}

}  // namespace
}  // namespace migration
