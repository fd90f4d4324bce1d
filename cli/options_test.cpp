#include "internal/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cli {
namespace {

// Both defaults carry a password on purpose: the help listing test expects it masked, while
// parsing must hand it on unchanged when no option overrides the DSN.
constexpr std::string_view defaultSource =
    "corvelta_prod:Ab12Cd34Ef56Gh78@tcp(db.example.net:3306)/"
    "corvelta_prod?charset=utf8mb4&parseTime=True&loc=UTC";
constexpr std::string_view defaultTarget =
    "root:123456@tcp(127.0.0.1:3306)/test?charset=utf8mb4&parseTime=True&loc=Local";

// Puts a program name at index 0, so args[0] becomes argv[1]; the positions expected further down
// count from there. The pointers borrow from args and die with this call, which is harmless
// because ParseResult keeps its texts in its own strings.
ParseResult parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"migrate-messages"};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  // argc leaves out the closing null pointer, as it does for a real main.
  return parseOptions(static_cast<int>(argv.size() - 1), argv.data(), defaultSource, defaultTarget);
}

// The expected fields are the complete outcome, so a row also states which defaults must survive.
struct AcceptedCase {
  std::vector<std::string> Args;
  uint64_t ProjectID;
  uint64_t NewUID;
  std::string SourceDSN;
  std::string TargetDSN;
};

TEST(ParseOptions, AcceptsCommandLines) {
  const std::string src(defaultSource), tgt(defaultTarget);
  const AcceptedCase cases[] = {
      {{}, 0, 0, src, tgt},
      {{"-project=42"}, 42, 0, src, tgt},
      {{"--project=42"}, 42, 0, src, tgt},
      {{"--project", "42"}, 42, 0, src, tgt},
      {{"-project", "42"}, 42, 0, src, tgt},
      {{"-project", "5", "-uid", "7", "-source", "s", "-target=t"}, 5, 7, "s", "t"},
      {{"-project", "5", "-project", "6"}, 6, 0, src, tgt},
      {{"-source", "a", "-source", "b"}, 0, 0, "b", tgt},
      {{"-source", "", "-target="}, 0, 0, "", ""},
      // A text value is taken whatever it looks like, and only the first "=" splits.
      {{"-source", "-project", "-target=a=b"}, 0, 0, "-project", "a=b"},
      // A non-option or "--" ends parsing; with both connection strings given, what follows is
      // ignored unless it is one of the tool's options: unknown names, words, help requests and
      // look-alikes.
      {{"-project", "5", "-source", "s", "-target", "t", "extra", "-nosuch"}, 5, 0, "s", "t"},
      {{"-source", "s", "-target", "t", "-project", "5", "--", "more", "-h", "---target",
        "-targets", "-"},
       5,
       0,
       "s",
       "t"},
      {{"-project", "5", "-target=t", "-source=s", "", "uid", "-Uid=7"}, 5, 0, "s", "t"},
      // Without a project no run follows, so the defaults reach nothing.
      {{"extra", "-nosuch"}, 0, 0, src, tgt},
  };
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    ParseResult r = parse(c.Args);
    ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.ErrorMessage;
    EXPECT_EQ(r.Opts.ProjectID, c.ProjectID);
    EXPECT_EQ(r.Opts.NewUID, c.NewUID);
    EXPECT_EQ(r.Opts.SourceDSN, c.SourceDSN);
    EXPECT_EQ(r.Opts.TargetDSN, c.TargetDSN);
  }
}

// Exactly one outcome is meant per row: an empty Cause selects the comparison with Value, any
// other text the refusal.
struct NumberCase {
  std::string Text;
  uint64_t Value;     // when Cause is empty
  std::string Cause;  // "parse error" or "value out of range" when refused
};

// Covers the base choice, the separators and the 64-bit limit. "052" is octal, 5 * 8 + 2 = 42, and
// "09" fails because 9 is no octal digit. "0x_2a" passes since an underscore may follow a prefix
// directly, but "0x__1" has a second one with no digit before it. "0_52" passes because its
// leading 0 counts as a digit. A 1 followed by 64 binary zeros is 2^64, one more than the largest
// value accepted.
TEST(ParseOptions, NumberValues) {
  const NumberCase cases[] = {
      {"0", 0, ""},
      {"42", 42, ""},
      {"052", 42, ""},
      {"00", 0, ""},
      {"0x2A", 42, ""},
      {"0X2a", 42, ""},
      {"0o52", 42, ""},
      {"0O52", 42, ""},
      {"0b101010", 42, ""},
      {"0B101010", 42, ""},
      {"1_000", 1000, ""},
      {"0x_2a", 42, ""},
      {"0b_1_0", 2, ""},
      {"0_52", 42, ""},
      {"18446744073709551615", 18446744073709551615u, ""},
      {"0xFFFF_FFFF_FFFF_FFFF", 18446744073709551615u, ""},
      {"01777777777777777777777", 18446744073709551615u, ""},
      {"18446744073709551616", 0, "value out of range"},
      {"99999999999999999999999", 0, "value out of range"},
      {"0x10000000000000000", 0, "value out of range"},
      {"02000000000000000000000", 0, "value out of range"},
      {"0b1" + std::string(64, '0'), 0, "value out of range"},
      {"", 0, "parse error"},
      {"09", 0, "parse error"},
      {"0o8", 0, "parse error"},
      {"0b2", 0, "parse error"},
      {"0xg", 0, "parse error"},
      {"0x", 0, "parse error"},
      {"0b", 0, "parse error"},
      {"-5", 0, "parse error"},
      {"+5", 0, "parse error"},
      {" 5", 0, "parse error"},
      {"5 ", 0, "parse error"},
      {"1.0", 0, "parse error"},
      {"1e3", 0, "parse error"},
      {"_1", 0, "parse error"},
      {"1_", 0, "parse error"},
      {"1__0", 0, "parse error"},
      {"0x_", 0, "parse error"},
      {"0x__1", 0, "parse error"},
      {"0_", 0, "parse error"},
      {"x2A", 0, "parse error"},
      // Bad form wins over size.
      {"99999999999999999999999x", 0, "parse error"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // Both number options share the parser but store into different fields, so each text is tried
    // with both.
    for (std::string name : {"project", "uid"}) {
      // The text travels as an argument of its own, so "-5" is taken as the value and not read as
      // another option.
      ParseResult r = parse({"-" + name, c.Text});
      if (c.Cause.empty()) {
        ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.ErrorMessage;
        EXPECT_EQ(name == "project" ? r.Opts.ProjectID : r.Opts.NewUID, c.Value);
      } else {
        ASSERT_EQ(r.Outcome, ParseOutcome::Error);
        // Plain quotes are enough here, as no refused text in the table needs escaping; the next
        // test has one that does.
        EXPECT_EQ(r.ErrorMessage,
                  "invalid value \"" + c.Text + "\" for flag -" + name + ": " + c.Cause);
      }
    }
  }
}

struct ErrorCase {
  std::vector<std::string> Args;
  std::string Message;
};

TEST(ParseOptions, RefusesMalformedCommandLines) {
  const ErrorCase cases[] = {
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"---"}, "bad flag syntax: ---"},
      {{"-Project", "5"}, "flag provided but not defined: -Project"},
      {{"--nosuch=1"}, "flag provided but not defined: -nosuch"},
      {{"-project"}, "flag needs an argument: -project"},
      {{"-uid", "1", "--source"}, "flag needs an argument: -source"},
      {{"-project", "-5"}, "invalid value \"-5\" for flag -project: parse error"},
      {{"-project="}, "invalid value \"\" for flag -project: parse error"},
      {{"--uid=0x1_0000_0000_0000_0000"},
       "invalid value \"0x1_0000_0000_0000_0000\" for flag -uid: value out of range"},
      // The value is quoted.
      {{"-project", "4\"2\n"}, "invalid value \"4\\\"2\\n\" for flag -project: parse error"},
      // The first error ends parsing, even before a later help request.
      {{"-project", "5", "-nosuch", "-h"}, "flag provided but not defined: -nosuch"},
      // One of the tool's options behind the end of the options is refused, not ignored; the
      // word that ended them is shown without a password.
      {{"-source", "s", "extra", "-target", "t"},
       "-target would be ignored: the options end at \"extra\", which is not an option"},
      {{"extra", "-project", "5"},
       "-project would be ignored: the options end at \"extra\", which is not an option"},
      {{"-project", "5", "--", "-uid", "7", "--source=u:p@/d", "-nosuch"},
       "-uid, --source would be ignored: \"--\" ends the options"},
      {{"-project", "5", "-", "--target"},
       "--target would be ignored: the options end at \"-\", which is not an option"},
      {{"-project", "5", "", "-uid=7"},
       "-uid would be ignored: the options end at \"\", which is not an option"},
      {{"-project", "5", "u:Secret@tcp(h)/d", "-target", "t"},
       "-target would be ignored: the options end at \"u:****@tcp(h)/d\", which is not an "
       "option"},
      // Each ignored option is named once, as first written.
      {{"-project", "5", "x", "-uid", "1", "--uid=2", "-uid", "3", "-source", "s"},
       "-uid, -source would be ignored: the options end at \"x\", which is not an option"},
      // A stray word with a built-in default still in use: a mistyped option would leave the run
      // on the default server.
      {{"-project", "501", "-source", "s", "\u2014target", "t"},
       "the options end at \"\u2014target\", which is not an option, so the run would use the "
       "built-in default -target"},
      {{"-project", "501", "-source", "s", "-", "target", "t"},
       "the options end at \"-\", which is not an option, so the run would use the built-in "
       "default -target"},
      {{"-project", "501", "-target", "t", "source", "u:Secret@tcp(h)/d"},
       "the options end at \"source\", which is not an option, so the run would use the built-in "
       "default -source"},
      {{"-project", "501", "--", "u:Secret@tcp(h)/d"},
       "\"--\" ends the options, so the run would use the built-in default -source and -target"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    ParseResult r = parse(c.Args);
    ASSERT_EQ(r.Outcome, ParseOutcome::Error);
    EXPECT_EQ(r.ErrorMessage, c.Message);
  }
}

// In the last row "-x" is consumed as the source DSN, then "--h" ends parsing, so the final
// "-project" never gets to complain about its missing value.
TEST(ParseOptions, RecognisesHelpRequests) {
  const std::vector<std::string> cases[] = {
      {"-h"},
      {"-help"},
      {"--h"},
      {"--help"},
      {"-h=1"},
      {"-help", "-nosuch"},                 // no value is taken for a help request
      {"-project", "5", "-help"},           // after a valid option
      {"-source", "-x", "--h", "-project"}  // after a value that looks like an option
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    EXPECT_EQ(parse(args).Outcome, ParseOutcome::Help);
  }
}

// Positions are listed in argv order, with Index counting the program name as 0.
struct PositionCase {
  std::vector<std::string> Args;
  std::vector<ArgPosition> Positions;
};

// Offsets count the dashes, the name and the "=": 1 + 6 + 1 = 8 for "-source=", and 9 with two
// dashes. A value in an argument of its own starts at 0.
TEST(ParseOptions, RecordsWhereEveryTextValueSits) {
  const PositionCase cases[] = {
      {{}, {}},
      {{"-source=u:p@/db"}, {{1, 8}}},
      {{"--source=u:p@/db"}, {{1, 9}}},
      {{"-project", "1", "-source", "u:p@/db", "--target", "x"}, {{4, 0}, {6, 0}}},
      // An overridden value still carries its password.
      {{"-target=a", "-target", "b", "-source="}, {{1, 8}, {3, 0}, {4, 8}}},
      {{"-source", "a", "--source=b", "-source", "c"}, {{2, 0}, {3, 9}, {5, 0}}},
  };
  for (const PositionCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Args));
    ParseResult r = parse(c.Args);
    ASSERT_EQ(r.Outcome, ParseOutcome::Run) << r.ErrorMessage;
    // Must hold before the loop below, which indexes both lists by the expected size.
    ASSERT_EQ(r.Opts.DsnPositions.size(), c.Positions.size());
    for (size_t i = 0; i < c.Positions.size(); ++i) {
      EXPECT_EQ(r.Opts.DsnPositions[i].Index, c.Positions[i].Index) << i;
      EXPECT_EQ(r.Opts.DsnPositions[i].Offset, c.Positions[i].Offset) << i;
    }
  }

  // The recorded position points at exactly the value in argv.
  ParseResult r = parse({"-uid", "2", "--source=u:secret@tcp(h:1)/db"});
  ASSERT_EQ(r.Outcome, ParseOutcome::Run);
  // Repeats the third argument passed above, which is argv[3] behind the program name.
  const std::string arg = "--source=u:secret@tcp(h:1)/db";
  ASSERT_EQ(r.Opts.DsnPositions.size(), 1u);
  EXPECT_EQ(r.Opts.DsnPositions[0].Index, 3);
  EXPECT_EQ(arg.substr(r.Opts.DsnPositions[0].Offset), r.Opts.SourceDSN);
}

// Compared as a whole, so the order of the options, the tab before each description and the quotes
// around the masked defaults are all fixed.
TEST(HelpListing, ListsOptionsWithMaskedDefaults) {
  EXPECT_EQ(helpListing("/usr/local/bin/migrate-messages", defaultSource, defaultTarget),
            "Usage of /usr/local/bin/migrate-messages:\n"
            "  -project uint\n"
            "    \tProject ID to migrate (required)\n"
            "  -source string\n"
            "    \tSource database DSN (default \"corvelta_prod:****@tcp(db.example.net:3306)/"
            "corvelta_prod?charset=utf8mb4&parseTime=True&loc=UTC\")\n"
            "  -target string\n"
            "    \tTarget database DSN (default "
            "\"root:****@tcp(127.0.0.1:3306)/test?charset=utf8mb4&parseTime=True&loc=Local\")\n"
            "  -uid uint\n"
            "    \tNew UID for migrated data (optional, use 0 to keep original)\n");
}

// Each password byte becomes one "x", so lengths stay the same: "r:p:w@x/d" has the password "p:w"
// and turns into "r:xxx@x/d". In "-target -source v:T@/d" the second word is examined as an option
// although it is also the value of the first, so the DSN after it is wiped too. A closing
// "-source" has nothing after it to wipe.
TEST(WipePasswords, WipesEveryValueAfterAnyFormOfSourceOrTargetAndNothingElse) {
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"-source", "u:pw@tcp(h)/d", "--target=r:p:w@x/d"},
       {"-source", "u:xx@tcp(h)/d", "--target=r:xxx@x/d"}},
      // Past a stray word or "--", where parsing stopped, and as the value of another option.
      {{"-project", "5", "--", "-target", "u:SECRET@tcp(h)/d", "--source", "a:b@/d"},
       {"-project", "5", "--", "-target", "u:xxxxxx@tcp(h)/d", "--source", "a:x@/d"}},
      {{"extra", "-source=u:S@/d", "-target", "-source", "v:T@/d"},
       {"extra", "-source=u:x@/d", "-target", "-source", "v:x@/d"}},
      // Other words, look-alike options and a value with no password keep every byte.
      {{"u:pw@tcp(h)/d", "-sources", "u:pw@/d", "-source_=u:pw@/d", "---source", "u:pw@/d"},
       {"u:pw@tcp(h)/d", "-sources", "u:pw@/d", "-source_=u:pw@/d", "---source", "u:pw@/d"}},
      {{"-target", "u@tcp(h)/d?x=a:b@c", "-source"}, {"-target", "u@tcp(h)/d?x=a:b@c", "-source"}},
  };
  for (const auto& [args, wiped] : cases) {
    // The wipe writes through pointers into these strings, so it needs copies that can be changed
    // and that stay put until the comparison.
    std::vector<std::string> copies = args;
    // The cast is sound only because wipePasswords starts at index 1 and so never writes to this
    // literal.
    std::vector<char*> argv{const_cast<char*>("migrate-messages")};
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    wipePasswords(static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(copies, wiped);
  }
}

TEST(UsageText, IsFixed) {
  EXPECT_EQ(usageText(),
            "Usage: migrate-messages -project <project_id> [-uid <new_uid>] [-source <dsn>] "
            "[-target <dsn>]\n"
            "\n"
            "Example:\n"
            "  migrate-messages -project 123\n"
            "  migrate-messages -project 123 -uid 456\n");
}

}  // namespace
}  // namespace cli
