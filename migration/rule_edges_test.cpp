// The edges of the column, table and session rules, where a value is one digit, one byte or one
// setting away from being stored as another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/bind_checks.h"
#include "internal/bound_value.h"
#include "internal/schema_facts.h"
#include "internal/schema_refusals.h"
#include "internal/session_refusals.h"
#include "internal/target_judgement.h"
#include "internal/type_text.h"

namespace migration {
namespace {

constexpr const char* kPass = "";
using K = ValueKind;

TEST(JudgeTargetEdges, EachRuleRefusesTheFirstValueItWouldChangeAndPassesTheLastItKeeps) {
  struct Case {
    const char* Source;
    K Kind;
    const char* Target;
    const char* Why;
  };
  const char* kSixDigits = "it keeps 6 significant digits ('0.1234567891' becomes 0.123457)";
  const char* kTextAsNumber =
      "it reads a text as a number with no warning for forms such as '007', ' 7' or '7.5' (which "
      "become 7, 7 and 8)";
  const Case cases[] = {
      // 12345.67 is stored 12345.7 with no warning; six digits are a float's.
      {"decimal(7,2)", K::Text, "float", kSixDigits},
      {"decimal(6,2)", K::Text, "float", kPass},
      // A fixed scale rounds what a double's digits would keep: 1.2345 becomes 1.23.
      {"decimal(10,4)", K::Text, "double(10,2)",
       "it rounds a decimal to 2 fraction digits with only a note ('1.225' becomes 1.23)"},
      {"decimal(6,4)", K::Text, "float(6,2)",
       "it rounds a decimal to 2 fraction digits with only a note ('1.225' becomes 1.23)"},
      {"decimal(10,2)", K::Text, "double(10,2)", kPass},
      // A member behind a blank or a tab is read as the number after it.
      {"enum(' 7','x')", K::Text, "int(11)", kTextAsNumber},
      {"enum('\t7','x')", K::Text, "int(11)", kTextAsNumber},
      {"enum('7','x')", K::Text, "int(11)", kPass},
      // The server writes a newline or a carriage return as \n or \r, other blanks as they are.
      {"enum('\\n7','x')", K::Text, "int(11)", kTextAsNumber},
      {"enum('\\r7','x')", K::Text, "int(11)", kTextAsNumber},
      {"enum('\v7','x')", K::Text, "int(11)", kTextAsNumber},
      {"enum('\f7','x')", K::Text, "int(11)", kTextAsNumber},
      {"enum('a\\n7','x')", K::Text, "int(11)", kPass},
      // Members are compared and named as the server stores them.
      {"enum('a\\\\b','c')", K::Text, "enum('c','a\\\\b')", kPass},
      // A member the target lacks is judged per value, against the target's members as stored.
      {"enum('a\\\\b','c')", K::Text, "enum('c')", kPass},
      // An integer's digits fill BINARY(1) only: 7 becomes 0x3700 in BINARY(2).
      {"bigint(20)", K::Int64, "binary(2)",
       "BINARY pads the values it receives with zero bytes (7 gets 1 of them)"},
      // Three bytes of integer are exact in a float's 24 bits.
      {"mediumint(8) unsigned", K::UInt64, "float", kPass},
      {"mediumint(9)", K::Int64, "float", kPass},
      {"int(10) unsigned", K::UInt64, "float",
       "it rounds an integer beyond 16777216 to a float's 24 bits (16777217 becomes 16777216)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Source) + " into " + c.Target);
    EXPECT_EQ(judgeTarget(boundValue(c.Source, c.Kind, false, true), c.Target).Why.value_or(""),
              c.Why);
  }
  // The target's members are unescaped as the server stores them.
  const Judgement members =
      judgeTarget(boundValue("enum('a\\\\b','c')", K::Text, false, true), "enum('c','x\\\\y')");
  EXPECT_EQ(members.Bind.Applies, TextBind::Rule::CheckedMember);
  EXPECT_EQ(members.Bind.Members, (std::vector<std::string>{"c", "x\\y"}));
}

TEST(TypeText, MembersComeBackAsTheServerStoresThem) {
  const TypeText type = parseType(
      "enum('it''s','a\\\\b','nl\\n','cr\\r','nul\\0','tab\t','x)y','a,b','','''','\\\\')");
  EXPECT_EQ(type.Name, "enum");
  EXPECT_EQ(unquotedMembers(type.Args),
            (std::vector<std::string>{"it's", "a\\b", "nl\n", "cr\r", std::string("nul\0", 4),
                                      "tab\t", "x)y", "a,b", "", "'", "\\"}));
}

TEST(JudgeTargetEdges, AnIntegerRangeReachingExactlyTwoToTheTwentyFourthFitsAFloat) {
  EXPECT_FALSE(judgeTarget(boundInteger(-16777216, 16777216), "float").Why);
  EXPECT_TRUE(judgeTarget(boundInteger(1, 16777217), "float").Why);
  EXPECT_TRUE(judgeTarget(boundInteger(-16777217, 1), "float").Why);
}

TEST(DateTimeTextChangeEdges, EveryFractionDigitTheTargetKeepsIsKept) {
  TextBind millis;
  millis.Applies = TextBind::Rule::CheckedDateTime;
  millis.FractionDigits = 3;
  EXPECT_EQ(dateTimeTextChange("2024-05-06 07:08:09.123", millis), std::nullopt);
  EXPECT_EQ(dateTimeTextChange("2024-05-06 07:08:09.999000", millis), std::nullopt);
  EXPECT_EQ(dateTimeTextChange("2024-05-06 07:08:09.1234", millis).value_or(""),
            "the target column keeps 3 fractional digits of a second");
}

TEST(TableRefusalEdges, EveryEngineThatKeepsItsRowsOnAnotherServerIsRefused) {
  for (const char* engine : {"FEDERATED", "SPIDER", "CONNECT", "spider"}) {
    SCOPED_TRACE(engine);
    // CONNECT has no transactions, SPIDER has: the remote rows are said first either way.
    for (bool transactional : {true, false}) {
      TableFacts facts;
      facts.Kind = "BASE TABLE";
      facts.Engine = engine;
      facts.Transactional = transactional;
      EXPECT_EQ(tableRefusal(kStreamMessages, facts).value_or(""),
                std::string("Target table m_stream_messages uses engine ") + engine +
                    ", which keeps its rows on another server, so the run would write that "
                    "server's tables; name a target database that holds the table itself");
    }
  }
  TableFacts versioned;
  versioned.Kind = "SYSTEM VERSIONED";
  versioned.Engine = "InnoDB";
  versioned.Transactional = true;
  EXPECT_EQ(tableRefusal(kStreamMessages, versioned), std::nullopt);
}

TEST(FoldsNameCase, OnlyZeroTellsNamesApartByCase) {
  EXPECT_FALSE(foldsNameCase("0"));
  EXPECT_TRUE(foldsNameCase("1"));
  // 2 keeps the case a statement gave but compares names lowered.
  EXPECT_TRUE(foldsNameCase("2"));
}

TEST(ReadingRefusalEdges, Utf8mb3BytesNeedAReaderOfUtf8) {
  SideFacts src;
  src.ResultsCharset = "utf8mb3";
  const ColumnFacts column{"longtext", "utf8mb3", ""};
  const Column& content = kStreamMessages.Columns.front();
  for (const char* reader : {"latin1", "ascii", "utf8mb3", "utf8", "utf8mb4"}) {
    SCOPED_TRACE(reader);
    SideFacts dst;
    dst.ClientCharset = reader;
    dst.ConnectionCharset = "utf8mb4";
    const bool refused = std::string(reader) == "latin1" || std::string(reader) == "ascii";
    EXPECT_EQ(readingRefusal(kStreamMessages, content, column, &column, src, dst).value_or(""),
              refused ? std::string("The target session's character_set_client is ") + reader +
                            " where the source session sends its values in utf8mb3 "
                            "(character_set_results), so the target would store other "
                            "characters than the source's; use charset=utf8mb3 in the target "
                            "string"
                      : "");
  }
}

}  // namespace
}  // namespace migration
