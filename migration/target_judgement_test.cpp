/*
 * Pins down when a value read from one column may go into a column of another type: it passes, it
 * is refused with a reason, or it passes with a rule for its texts. The first two tests judge by
 * column types and integer bounds, before a value is seen. The last two apply the checking rules
 * to single texts, which settles what the types alone left open. Reasons are compared in full, so
 * a reworded message has to be changed here too.
 */
#include "internal/target_judgement.h"

#include <gtest/gtest.h>

#include "internal/bind_checks.h"
#include "internal/bound_value.h"

namespace migration {
namespace {

constexpr const char* kPass = "";
using K = ValueKind;
using Rule = TextBind::Rule;

// One conversion and its expected judgement. The source type alone does not decide: varchar(24)
// into bigint(20) unsigned passes when read as UInt64 but is refused when bound as Text, where
// '007' would silently become 7.
struct Case {
  const char* Source;
  K Kind;
  // Matters for date-times together with ParseTime: datetime(6) into datetime passes with both
  // set, because the text then has no fraction, and is refused with Normalised alone, because
  // '.999999' would be dropped unseen.
  bool Normalised;
  bool ParseTime;
  const char* Target;
  const char* Why;
  // A row that leaves this out still asserts AsRead: a refused conversion must not carry a rule,
  // and neither must one that passes without conditions.
  Rule Bind = Rule::AsRead;
};

// A pass does not mean that the value fits. varchar(64) into varchar(5) passes too, because the
// judgement looks for changes that happen unseen. A mere note counts as unseen: decimal(5,2) into
// decimal(5,1) is refused although the server notes that 1.25 became 1.3.
TEST(JudgeTarget, RefusesExactlyWhatTheTargetCanStoreAsAnotherValueWithNoWarning) {
  // Many numeric rows sit on either side of a limit. tinyint(4) as text passes into float, its
  // three digits being within float's 6, while decimal(12,10) with 12 digits is refused. For
  // integers the kind counts as well: bigint(20) read as NullableInt32 has 32 bits at most and
  // passes into double with its 53, but read as Int64 it does not. An Int64 draws no padding in
  // binary(1), as a number's text has at least one byte, whereas binary(8) would pad 7 with seven
  // zero bytes.
  const Case cases[] = {
      // Identical definitions keep every value.
      {"bigint(20) unsigned", K::UInt64, false, true, "bigint unsigned", kPass},
      {"enum('WEB','app')", K::Text, false, true, "enum('WEB','app')", kPass},
      {"set('a','b')", K::NullableText, false, true, "set('a','b')", kPass},
      {"datetime(6)", K::Text, true, false, "datetime(6)", kPass},
      {"time(3)", K::Text, false, true, "time(3)", kPass},
      {"char(8)", K::Text, false, true, "char(8)", kPass},
      {"binary(16)", K::Text, false, true, "binary(16)", kPass},
      {"float", K::Text, false, true, "float", kPass},
      {"float", K::NullableInt32, false, true, "float", kPass},
      {"double", K::Int64, false, true, "double", kPass},
      {"decimal(10,2)", K::Text, false, true, "decimal(10,2)", kPass},
      {"bit(8)", K::Text, false, true, "bit(8)", kPass},
      {"inet6", K::Text, false, true, "inet6", kPass},
      {"year(4)", K::UInt64, false, true, "year(4)", kPass},
      {"year(4)", K::Text, false, true, "year(4)", kPass, Rule::YearZeroAsFourDigits},
      {"year(4)", K::Text, false, false, "year(4)", kPass, Rule::YearZeroAsFourDigits},
      // Texts read as integers, and integers of any width: a value that does not fit fails.
      {"varchar(24)", K::UInt64, false, true, "bigint(20) unsigned", kPass},
      {"double", K::UInt64, false, true, "bigint(20) unsigned", kPass},
      {"year(4)", K::UInt64, false, true, "bigint(20) unsigned", kPass},
      {"decimal(5,0)", K::Int64, false, true, "tinyint(4)", kPass},
      {"varchar(12)", K::NullableInt32, false, true, "bigint(20)", kPass},
      {"int(10) unsigned", K::NullableInt32, false, true, "int(11)", kPass},
      {"bigint(20) unsigned", K::UInt64, false, true, "int(11)", kPass},
      {"int(11)", K::NullableInt32, false, true, "tinyint(4)", kPass},
      {"bigint(20)", K::Int64, false, true, "decimal(5,2)", kPass},
      {"bigint(20)", K::NullableInt32, false, true, "double", kPass},
      {"smallint(6)", K::Int64, false, true, "float", kPass},
      {"datetime", K::UInt64, false, true, "float", kPass},
      // Numbers and date-times read as text, into texts of any length.
      {"datetime(6)", K::Text, true, true, "varchar(64)", kPass},
      {"timestamp(6)", K::Text, false, true, "longtext", kPass},
      {"tinyint(4)", K::Text, false, true, "varchar(64)", kPass},
      {"tinyint(4)", K::Text, false, true, "char(4)", kPass},
      {"enum('web','app')", K::Text, false, true, "varchar(32)", kPass},
      {"enum('web','app')", K::Text, false, true, "char(3)", kPass},
      {"varchar(64)", K::Text, false, true, "varchar(5)", kPass},
      {"varchar(16)", K::Text, false, true, "varbinary(16)", kPass},
      {"blob", K::Text, false, true, "text", kPass},
      // Date-times: normalised texts carry no fraction; RFC 3339 texts draw a warning.
      {"datetime(6)", K::Text, true, true, "datetime", kPass},
      {"date", K::Text, true, true, "datetime", kPass},
      {"date", K::Text, true, true, "date", kPass},
      {"date", K::Text, true, false, "date", kPass},
      {"datetime", K::Text, true, true, "timestamp", kPass},
      {"datetime(6)", K::Text, false, true, "datetime", kPass},
      {"datetime(3)", K::Text, true, false, "datetime(6)", kPass},
      {"datetime", K::Text, true, true, "year(4)", kPass},
      {"datetime", K::Text, true, true, "int(11)", kPass},
      {"varchar(40)", K::Text, true, true, "datetime", kPass, Rule::CheckedDateTime},
      {"varchar(40)", K::Text, true, false, "date", kPass, Rule::CheckedDateTime},
      // Decimals and members that keep their value.
      {"decimal(10,2)", K::Text, false, true, "decimal(12,3)", kPass},
      {"decimal(10,2)", K::Text, false, true, "decimal(4,2)", kPass},
      {"decimal(6,0)", K::Text, false, true, "int(11)", kPass},
      {"decimal(6,2)", K::Text, false, true, "double", kPass},
      {"tinyint(4)", K::Text, false, true, "float", kPass},
      {"float", K::Text, false, true, "double", kPass},
      {"enum('a','b')", K::Text, false, true, "enum('b','a','c')", kPass},
      {"set('a','c')", K::Text, false, true, "set('a','b','c')", kPass},
      {"enum('web','app')", K::Text, false, true, "int(11)", kPass},
      {"bit(3)", K::Text, false, true, "bit(8)", kPass},
      {"binary(32)", K::Text, false, true, "binary(16)", kPass},
      // Silent changes.
      {"datetime(6)", K::Text, true, false, "datetime",
       "it keeps 0 fractional digits of a second and drops the rest with no warning "
       "('2024-05-06 07:08:09.999999' becomes '2024-05-06 07:08:09')"},
      {"datetime(6)", K::Text, true, false, "datetime(3)",
       "it keeps 3 fractional digits of a second and drops the rest with no warning "
       "('2024-05-06 07:08:09.999999' becomes '2024-05-06 07:08:09.999')"},
      {"time(6)", K::Text, false, true, "time",
       "it keeps 0 fractional digits of a second and drops the rest with no warning "
       "('07:08:09.999999' becomes '07:08:09')"},
      {"datetime", K::Text, true, true, "date",
       "it drops the time of day with only a note ('2024-05-06 07:08:09' becomes 2024-05-06)"},
      {"datetime", K::Text, true, false, "time",
       "it keeps only the time of day, with only a note ('2024-05-06 07:08:09' becomes "
       "07:08:09)"},
      {"time", K::Text, false, true, "datetime",
       "it reads a time of day as a date ('07:08:09' becomes 2007-08-09)"},
      // Only the values can tell whether CHAR, ENUM or SET keep them: each is checked as bound.
      {"varchar(32)", K::Text, false, true, "enum('a','b')", kPass, Rule::CheckedMember},
      {"enum('WEB','app')", K::Text, false, true, "enum('web','app')", kPass, Rule::CheckedMember},
      {"set('a','b')", K::Text, false, true, "set('b','a')", kPass, Rule::CheckedSet},
      {"enum('a,b','c')", K::Text, false, true, "set('a,b','c')", kPass, Rule::CheckedSet},
      {"varchar(32)", K::NullableText, false, true, "set('a','b')", kPass, Rule::CheckedSet},
      {"varchar(64)", K::Text, false, true, "char(64)", kPass, Rule::CheckedChar},
      {"varbinary(4)", K::Text, false, true, "char(4)", kPass, Rule::CheckedChar},
      {"binary(16)", K::Text, false, true, "binary(32)",
       "BINARY pads the values it receives with zero bytes (a value of 16 bytes gets 16 of "
       "them)"},
      {"varbinary(4)", K::Text, false, true, "binary(4)",
       "BINARY pads the values it receives with zero bytes ('a' gets 3 of them)"},
      {"bigint(20)", K::Int64, false, true, "binary(1)", kPass},
      {"bigint(20)", K::Int64, false, true, "binary(8)",
       "BINARY pads the values it receives with zero bytes (7 gets 7 of them)"},
      {"decimal(12,10)", K::Text, false, true, "float",
       "it keeps 6 significant digits ('0.1234567891' becomes 0.123457)"},
      {"double", K::Text, false, true, "float",
       "it keeps 6 significant digits ('0.1234567891' becomes 0.123457)"},
      {"decimal(5,2)", K::Text, false, true, "decimal(5,1)",
       "it rounds a decimal to 1 fraction digits with only a note ('1.25' becomes 1.3)"},
      {"decimal(5,2)", K::Text, false, true, "int(11)",
       "it rounds a decimal to 0 fraction digits with no warning ('7.5' becomes 8)"},
      {"double", K::Text, false, true, "decimal(10,2)",
       "it rounds a floating-point number to 2 fraction digits with only a note ('1.225' "
       "becomes 1.23)"},
      {"varchar(24)", K::Text, false, true, "bigint(20) unsigned",
       "it reads a text as a number with no warning for forms such as '007', ' 7' or '7.5' "
       "(which become 7, 7 and 8)"},
      {"enum('007','x')", K::Text, false, true, "int(11)",
       "it reads a text as a number with no warning for forms such as '007', ' 7' or '7.5' "
       "(which become 7, 7 and 8)"},
      {"varchar(4)", K::Text, false, true, "year(4)",
       "it reads a text or number of one or two digits as a year with no warning ('24' becomes "
       "2024, '0' becomes 2000)"},
      {"int(11)", K::Text, false, true, "year(4)",
       "it reads a text or number of one or two digits as a year with no warning ('24' becomes "
       "2024, '0' becomes 2000)"},
      {"int(11)", K::NullableInt32, false, true, "year(4)",
       "it reads 1 to 99 as years with no warning (24 becomes 2024, 70 becomes 1970)"},
      {"bigint(20)", K::Int64, false, true, "double",
       "it rounds an integer beyond 9007199254740992 to a double's 53 bits (9007199254740993 "
       "becomes 9007199254740992)"},
      {"int(11)", K::NullableInt32, false, true, "float",
       "it rounds an integer beyond 16777216 to a float's 24 bits (16777217 becomes 16777216)"},
      {"double", K::Int64, false, true, "float",
       "it rounds an integer beyond 16777216 to a float's 24 bits (16777217 becomes 16777216)"},
      {"bigint(20)", K::Int64, false, true, "enum('web','app')",
       "it reads an integer as a member's position (1 becomes 'web')"},
      {"bigint(20)", K::Int64, false, true, "datetime",
       "it reads an integer's digits as a date and time (20240506 becomes 2024-05-06 00:00:00)"},
      {"bigint(20)", K::Text, false, true, "datetime",
       "it reads a number's digits as a date and time ('20240506' becomes 2024-05-06 00:00:00)"},
      {"varchar(8)", K::Text, false, true, "bit(8)",
       "it stores a text's bytes as the bits of a number ('7' becomes 55)"},
      {"varchar(8)", K::Text, false, true, "time",
       "it reads a number or a text as a time with no warning ('7' becomes 00:00:07)"},
      {"varchar(40)", K::Text, false, true, "inet6",
       "it is another type, into which values are converted"},
      {"inet6", K::Text, false, true, "uuid",
       "it is another type, into which values are converted"},
  };
  for (const Case& c : cases) {
    // The rows share the same two expectations, so the trace is what names the failing pair.
    SCOPED_TRACE(std::string(c.Source) + " into " + c.Target);
    const Judgement j =
        judgeTarget(boundValue(c.Source, c.Kind, c.Normalised, c.ParseTime), c.Target);
    EXPECT_EQ(j.Why.value_or(""), c.Why);
    // Checked apart from the reason: varchar(64) into char(64) gives no reason but must come with
    // CheckedChar, or trailing blanks would be lost unseen.
    EXPECT_EQ(j.Bind.Applies, c.Bind);
  }
}

// Values the copy replaces are judged by their own bounds, not by a source column's type. The two
// arguments are the lowest and highest value, equal when a single number is bound.
TEST(JudgeTarget, ReplacedValuesAreJudgedByWhatReplacesThem) {
  // The replacement uid alone, or the ids of the target's own parent column.
  EXPECT_FALSE(judgeTarget(boundInteger(7, 7), "int(10) unsigned").Why);
  // Passes although an int(11) column into year(4) is refused in the table above: that refusal is
  // for 1 to 99, which holds 24 on the next line but not 2024.
  EXPECT_FALSE(judgeTarget(boundInteger(2024, 2024), "year(4)").Why);
  EXPECT_TRUE(judgeTarget(boundInteger(24, 24), "year(4)").Why);
  // 4294967295 is 2^32 - 1, below the 2^53 up to which a double holds each integer exactly.
  EXPECT_FALSE(judgeTarget(boundInteger(1, 4294967295.0L), "double").Why);
  // The same bounds exceed 2^24 = 16777216, beyond which a float skips integers; the upper bound
  // decides, since 1 itself would be kept.
  EXPECT_TRUE(judgeTarget(boundInteger(1, 4294967295.0L), "float").Why);
  EXPECT_EQ(integerRange("int(10) unsigned")->second, 4294967295.0L);
  EXPECT_EQ(integerRange("tinyint(4)")->first, -128.0L);
  // A type that is no integer has no range, so the result must be tested before it is
  // dereferenced.
  EXPECT_FALSE(integerRange("varchar(4)"));
}

// Decides per text what the column types left open: a free text bound for a date-time column
// passes if it has an accepted form and loses nothing but zeros.
TEST(DateTimeTextChange, PassesWhatTheTargetKeepsDigitForDigit) {
  // Filled by position: the number is how many fraction digits the target keeps, and the flag
  // after it marks a DATE target. The three binds differ in these two only.
  const TextBind datetime{Rule::CheckedDateTime, 0, false, {}, false, false};
  const TextBind millis{Rule::CheckedDateTime, 3, false, {}, false, false};
  const TextBind date{Rule::CheckedDateTime, 0, true, {}, false, false};
  // Shared by the texts whose form is not accepted. The danger is a silent misreading rather than
  // an error: '07:08:09' would be stored as the date 2007-08-09.
  const char* kNoForm =
      "the text is no date-time of the form YYYY-MM-DD HH:MM:SS, which the target can read as "
      "another one";
  struct TextCase {
    const char* Text;
    const TextBind& Bind;
    const char* Why;
  };
  // What counts is the value of the digits lost, not their number. '.000' passes into a column
  // without fraction digits, whereas '.1234' would lose its 4 in one that keeps three; midnight
  // passes into a DATE, but 07:08:09 does not. A T between date and time is accepted, while a
  // trailing Z, a point with no digits after it and a two-digit year are refused.
  const TextCase cases[] = {
      {"2024-05-06 07:08:09", datetime, kPass},
      {"2024-05-06", datetime, kPass},
      {"2024-05-06 07:08:09.000", datetime, kPass},
      {"2024-05-06 07:08:09.120", millis, kPass},
      {"2024-05-06 00:00:00", date, kPass},
      {"2024-05-06", date, kPass},
      {"2024-05-06 07:08:09.999999", datetime,
       "the target column keeps 0 fractional digits of a second"},
      {"2024-05-06 07:08:09.1234", millis,
       "the target column keeps 3 fractional digits of a second"},
      {"2024-05-06 07:08:09", date, "the target column, a DATE, drops the time of day"},
      {"24-05-06 07:08:09", datetime, kNoForm},
      {"07:08:09", datetime, kNoForm},
      {"2024-05-06T07:08:09", datetime, kPass},
      {"2024-05-06T07:08:09.5", datetime,
       "the target column keeps 0 fractional digits of a second"},
      {"2024-05-06T07:08:09Z", datetime, kNoForm},
      {"2024-05-06 07:08:09.", datetime, kNoForm},
      {"yesterday", datetime, kNoForm},
      {"", datetime, kNoForm},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(dateTimeTextChange(c.Text, c.Bind).value_or(""), c.Why);
  }
}

// The counterpart for CHAR, ENUM and SET, whose stored value may differ from the text without a
// warning. Members are compared by bytes, so 'Text' fails where 'text' is a member, even though
// the server would find a match.
TEST(BoundTextChange, PassesExactlyTheTextsCharEnumAndSetStoreAsTheyAre) {
  const TextBind charBind{Rule::CheckedChar, 0, false, {}, false, false};
  // With '7' among the members, the text '7' is kept as that member; '1' is not among them, so
  // ENUM would take it as a position and store 'text'.
  const TextBind enumBind{Rule::CheckedMember, 0, false, {"text", "chunk", "", "7"}, false, false};
  // The order of this list is part of the rule: 'a,c' follows it and may skip b, while 'b,a'
  // reverses it and 'a,a' repeats a member, which SET would store once.
  const TextBind setBind{Rule::CheckedSet, 0, false, {"a", "b", "c"}, false, false};
  const char* kBlanks = "CHAR drops the trailing blanks of the values it receives";
  const char* kEnum =
      "the text is none of the column's ENUM members byte for byte, and ENUM stores the member "
      "a text matches regardless of case and trailing blanks, or reads a number's text as a "
      "member's position";
  const char* kSet =
      "the text is not the column's SET members byte for byte, each once and in the column's "
      "order, and SET stores the members a text matches regardless of case, each once, in its "
      "own order ('b,a' becomes 'a,b')";
  struct TextCase {
    const char* Text;
    const TextBind& Bind;
    const char* Why;
  };
  // For CHAR only blanks at the end matter, so a leading blank and a final tab pass. For SET a
  // comma needs a member after it, so 'a,' is refused.
  const TextCase cases[] = {
      {"0f8e2a34-1c9d-4b7e-9a61-3d2c5b8e7f10", charBind, kPass},
      {"", charBind, kPass},
      {" lead\t", charBind, kPass},
      {"abc ", charBind, kBlanks},
      {" ", charBind, kBlanks},
      {"text", enumBind, kPass},
      {"", enumBind, kPass},
      {"7", enumBind, kPass},
      {"Text", enumBind, kEnum},
      {"text ", enumBind, kEnum},
      {"1", enumBind, kEnum},
      {"a,c", setBind, kPass},
      {"", setBind, kPass},
      {"b", setBind, kPass},
      {"b,a", setBind, kSet},
      {"a,a", setBind, kSet},
      {"A", setBind, kSet},
      {"a,", setBind, kSet},
      {"1", setBind, kSet},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(boundTextChange(c.Text, c.Bind).value_or(""), c.Why);
  }
}

}  // namespace
}  // namespace migration
