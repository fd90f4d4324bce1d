/*
 * Runs definitionChange over a table of source and target type pairs and checks the exact reason
 * given for each, or that none is given. The pairs are grouped by outcome: identical definitions,
 * widenings, other kinds of type, narrower targets, and member or padding differences. No database
 * is needed, since the decision rests on the two texts alone.
 */
#include "migration/column_types.h"

#include <gtest/gtest.h>

namespace migration {
namespace {

constexpr const char* kPass = "";
// The implementation keeps its own copy of this wording in an unnamed namespace, so the text is
// repeated here; rewording one side alone fails the cases that use it.
constexpr const char* kNarrower = "it cannot hold every value of the source's";
constexpr const char* kOtherKind = "it is another kind of type, into which values are converted";

TEST(DefinitionChange, PassesWhatKeepsEveryValueAndRefusesWhatCanChangeOne) {
  struct Case {
    const char* Source;
    const char* Target;
    const char* Why;
  };
  // Direction matters in each pair: float into double passes, double into float does not. Several
  // pairs sit right at a limit, such as bigint(20) unsigned, which needs more than the 8 bytes of
  // a signed bigint. The members 'a,b','c' against 'a','b,c' would look alike to a parser that
  // split at quoted commas.
  const Case cases[] = {
      // Identical definitions, across servers that write the display width or not.
      {"bigint(20) unsigned", "bigint(20) unsigned", kPass},
      {"bigint(20) unsigned", "bigint unsigned", kPass},
      {"enum('WEB','app')", "enum('WEB','app')", kPass},
      {"datetime(6)", "DATETIME(6)", kPass},
      // Widenings.
      {"tinyint(4)", "smallint(6)", kPass},
      {"int(10) unsigned", "bigint(20)", kPass},
      {"varchar(64)", "varchar(128)", kPass},
      {"varchar(64)", "longtext", kPass},
      {"char(8)", "varchar(8)", kPass},
      {"char(8)", "char(8)", kPass},
      {"decimal(10,2)", "decimal(12,3)", kPass},
      {"float", "double", kPass},
      {"bit(3)", "bit(8)", kPass},
      {"datetime", "datetime(3)", kPass},
      {"date", "datetime", kPass},
      {"timestamp(6)", "datetime(6)", kPass},
      {"varbinary(16)", "blob", kPass},
      // Shorter texts raise a condition on anything but trailing blanks.
      {"longtext", "varchar(5)", kPass},
      // Another kind of type.
      {"varchar(32)", "enum('web','app')", kOtherKind},
      {"bigint(20)", "float", kOtherKind},
      {"varchar(32)", "set('a','b')", kOtherKind},
      {"varchar(4)", "year(4)", kOtherKind},
      {"int(11)", "decimal(20,0)", kOtherKind},
      {"varchar(16)", "varbinary(16)", kOtherKind},
      {"json", "longtext", kOtherKind},
      {"inet6", "uuid", kOtherKind},
      // Narrower numbers and date-times.
      {"bigint(20) unsigned", "int(11)", kNarrower},
      {"bigint(20) unsigned", "bigint(20)", kNarrower},
      {"tinyint(4)", "tinyint(3) unsigned", kNarrower},
      {"decimal(10,2)", "decimal(10,1)", kNarrower},
      {"decimal(10,2)", "decimal(9,2)", kNarrower},
      {"double", "float", kNarrower},
      {"float", "float(7,4)", kNarrower},
      {"bit(8)", "bit(3)", kNarrower},
      {"datetime", "date", kNarrower},
      {"datetime", "timestamp", kNarrower},
      {"time", "datetime", kNarrower},
      {"datetime(6)", "datetime",
       "it keeps fewer fractional digits of a second, and rounds the rest away"},
      // ENUM and SET members, case included, and CHAR or BINARY receiving other values.
      {"enum('WEB','app')", "enum('web','app')", "its ENUM members differ from the source's"},
      {"enum('a','b')", "enum('a','b','c')", "its ENUM members differ from the source's"},
      {"set('a','b')", "set('b','a')", "its SET members differ from the source's"},
      {"enum('a,b','c')", "enum('a','b,c')", "its ENUM members differ from the source's"},
      {"varchar(64)", "char(64)", "CHAR drops the trailing blanks of the values it receives"},
      {"text", "char(255)", "CHAR drops the trailing blanks of the values it receives"},
      {"varbinary(4)", "binary(4)", "BINARY pads the values it receives with zero bytes"},
      {"inet6", "inet4", "it is another kind of type, into which values are converted"},
  };
  for (const Case& c : cases) {
    // Names the pair in a failure message, which would otherwise show only the two reasons.
    SCOPED_TRACE(std::string(c.Source) + " into " + c.Target);
    // EXPECT lets the loop go on after a mismatch, so one run reports all failing pairs. value_or
    // yields a std::string, so the texts are compared, not the pointers.
    EXPECT_EQ(definitionChange(c.Source, c.Target).value_or(""), c.Why);
  }
}

}  // namespace
}  // namespace migration
