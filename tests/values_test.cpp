// Column delivery and binding through db::Handle against the real source
// server, over both ways statements travel: prepared statements with rows in
// the binary protocol (the default) and values written into the text
// (interpolateParams=true) with rows in the text protocol.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/client.h"
#include "db/time_value.h"
#include "support/fixtures.h"

namespace testsupport {
namespace {

using namespace std::string_view_literals;

// Sends values to a server and reads them back through db::Handle, comparing the resulting text,
// bytes or error message with tables of expected results. The inherited source() connection
// creates tables and inspects what was stored, while open() gives the handle under test, so an
// error in one direction is not hidden by the same error in the other. Most tests repeat their
// body for both protocols and expect the same outcome. Writes through a handle must be committed
// before source() looks at them, and a walk over rows ends with err(), which tells a finished
// result from a broken one.
struct Protocol {
  const char* Name;
  const char* Params;  // appended to a connection string's parameters
};
// Params begins with an ampersand, so it has to follow at least one other parameter:
// "parseTime=True&loc=UTC" becomes "parseTime=True&loc=UTC&interpolateParams=true" for the text
// protocol and stays as it is for the binary one.
const Protocol kProtocols[] = {{"binary", ""}, {"text", "&interpolateParams=true"}};

// TIMESTAMP digits arrive in the session's zone: pin it, whatever the server's default.
const std::string kUtcSession = "&time_zone=%27%2B00%3A00%27";

// Gives upper-case digits, as the server's HEX() does, so both can be compared directly. The loop
// variable is unsigned so that a byte such as 0xC3 shifts to 12 and indexes the digit C; a
// negative char would index outside the array.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// Compares byte strings without printing megabytes when they differ.
::testing::AssertionResult sameBytes(std::string_view got, std::string_view want) {
  if (got == want) return ::testing::AssertionSuccess();
  // The scan stops at the first difference or at the end of the shorter string. For "ab" against
  // "abc" it reports byte 2, which together with the two sizes shows a cut value.
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "got " << got.size() << " bytes, want " << want.size()
                                       << ", first difference at byte " << at;
}

// Sets TZ for the life of the object, so that loc=Local resolves to that zone
// in handles opened meanwhile.
class ScopedTz {
 public:
  explicit ScopedTz(const char* zone) {
    // The value is copied into a string because the pointer from getenv may no longer be valid
    // once setenv has changed the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
  }
  // Runs also when an ASSERT leaves the test early, so a changed zone does not leak into later
  // tests in the same process.
  ~ScopedTz() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
  }

 private:
  // Empty when TZ was not set at all, which differs from TZ being set to an empty string: the
  // first is restored by unsetting it, the second by setting it again.
  std::optional<std::string> old_;
};

using Cells = std::vector<std::optional<std::string>>;

// Names the destination type that readAs passes to Rows::read. Tables of cases can then choose a
// type at run time, although the read overload is picked when the code is compiled.
enum class Kind { UInt64, Int64, Text, NullableText, NullableInt32 };

// What readAs gives for a nullable kind's NULL; no value in these tests reads so.
constexpr std::string_view kNull = "<NULL>";

// Reads column `index` of the current row in `kind`: the value's text, kNull
// for a nullable kind's NULL, or "error: " and the message.
std::string readAs(db::Rows& rows, size_t index, Kind kind) {
  // Errors and values share one string result, so a test table can state either in a single
  // column.
  auto failed = [](const support::Status& st) { return "error: " + st.error().message(); };
  switch (kind) {
    case Kind::UInt64: {
      db::UInt64 v;
      auto st = rows.read(index, v);
      return st ? std::to_string(v.Value) : failed(st);
    }
    case Kind::Int64: {
      db::Int64 v;
      auto st = rows.read(index, v);
      return st ? std::to_string(v.Value) : failed(st);
    }
    case Kind::Text: {
      db::Text v;
      auto st = rows.read(index, v);
      return st ? v.Value : failed(st);
    }
    case Kind::NullableText: {
      db::NullableText v;
      auto st = rows.read(index, v);
      // The status is looked at before Valid, since after a failed read the content of v says
      // nothing about the column.
      return !st ? failed(st) : v.Valid ? v.Value : std::string(kNull);
    }
    case Kind::NullableInt32: {
      db::NullableInt32 v;
      auto st = rows.read(index, v);
      return !st ? failed(st) : v.Valid ? std::to_string(v.Value) : std::string(kNull);
    }
  }
  // Reached only for a value outside the enumerators, as each case above returns.
  return "";
}

// Table names such as v, d and k are plain and fixed, so the tests rely on the fixture's database
// for separation. A session setting made through source() affects what that connection stores, not
// how a handle from open() reads.
class Values : public ServerTest {
 protected:
  // Opens and pings a handle on this test's source database.
  std::unique_ptr<db::Handle> open(const std::string& params) {
    // Both kinds of failure are recorded here with the parameters that caused them and give
    // nullptr, so a caller has to assert the pointer before using it.
    auto handle = db::Handle::open(dsn(Side::Source, params));
    if (!handle) {
      ADD_FAILURE() << params << ": " << handle.error().message();
      return nullptr;
    }
    if (auto st = (*handle)->ping(); !st) {
      ADD_FAILURE() << params << ": " << st.error().message();
      return nullptr;
    }
    return std::move(*handle);
  }

  // Walks `sql` in a transaction of its own, each column read as NullableText
  // (and, when not NULL, as Text, which must give the same bytes).
  static std::vector<Cells> readAll(db::Handle& handle, std::string_view sql,
                                    std::span<const db::Param> params = {}) {
    // Failures are recorded without stopping the test, and the rows gathered so far are returned.
    // Callers therefore check the number of rows before they index into the result.
    std::vector<Cells> out;
    auto tx = handle.begin();
    if (!tx) {
      ADD_FAILURE() << tx.error().message();
      return out;
    }
    auto rows = tx->query(sql, params);
    if (!rows) {
      ADD_FAILURE() << rows.error().message();
      (void)tx->rollback();
      return out;
    }
    while (rows->next()) {
      Cells row;
      for (size_t i = 0; i < rows->columnCount(); ++i) {
        db::NullableText v;
        if (auto st = rows->read(i, v); !st) ADD_FAILURE() << st.error().message();
        // A NULL is stored as nullopt and the second read is skipped, because Text refuses NULL
        // with an error.
        if (!v.Valid) {
          row.push_back(std::nullopt);
          continue;
        }
        // Reading the same cell a second time also shows that a read does not use the value up.
        db::Text t;
        if (auto st = rows->read(i, t); !st) ADD_FAILURE() << st.error().message();
        EXPECT_TRUE(sameBytes(t.Value, v.Value)) << "column " << i;
        // The move comes after the comparison, which still needs the bytes in v.
        row.push_back(std::move(v.Value));
      }
      out.push_back(std::move(row));
    }
    // next() returns false both at the end and on a failure, so without this check a result cut
    // short would pass as a shorter one.
    if (auto st = rows->err(); !st) ADD_FAILURE() << st.error().message();
    rows->close();
    (void)tx->rollback();
    return out;
  }

  // Creates `table` with an int key and one column per type, holding one row
  // of `literals` (id 1) and one of NULLs (id 2); returns the select list.
  std::string makeColumnTable(const std::string& table, const std::vector<std::string>& types,
                              const std::vector<std::string>& literals) {
    // Types and literals are parallel lists and must have the same length. Literals go into the
    // statement unchanged, so a string value has to bring its own quotes.
    std::string create = "CREATE TABLE " + table + " (id INT PRIMARY KEY";
    std::string values = "INSERT INTO " + table + " VALUES (1";
    std::string nulls = "INSERT INTO " + table + " VALUES (2";
    std::string select;
    // For the types INT and YEAR this builds the columns "c0 INT NULL, c1 YEAR NULL" and returns
    // "c0, c1". The id is left out of the select list, so position i in a result row belongs to
    // case i.
    for (size_t i = 0; i < types.size(); ++i) {
      std::string name = "c" + std::to_string(i);
      // The explicit NULL matters for TIMESTAMP: without it the server may make the column NOT
      // NULL and store the current time when the second row inserts NULL.
      create += ", " + name + " " + types[i] + " NULL";
      values += ", " + literals[i];
      nulls += ", NULL";
      select += (i == 0 ? "" : ", ") + name;
    }
    source().exec(create + ")");
    source().exec(values + ")");
    source().exec(nulls + ")");
    return select;
  }
};

// An empty WantText means that both protocols deliver Want, so this table cannot express an empty
// string expected from the text protocol alone.
struct ColumnCase {
  std::string_view Type;
  std::string_view Literal;
  std::string_view Want;
  std::string_view WantText = {};  // when the text protocol delivers something else
};

// Every non-temporal type read as text; parseTime changes nothing for them.
TEST_F(Values, NonTemporalColumnsReadAsText) {
  // The numeric rows sit at the ends of each type's range. The DOUBLE rows mark where the text
  // changes form: 0.0001 and 100000 stay plain, while 0.00001 becomes 1e-05 and 1e6 becomes 1e+06.
  // Among the byte types, BINARY(4) fills its two given bytes up with zeros, BIT(12) arrives as
  // two bytes with the higher one first, and a SET lists its members in the order of the
  // definition, so 'z,x' returns as x,z.
  const ColumnCase cases[] = {
      {"TINYINT", "-128", "-128"},
      {"TINYINT UNSIGNED", "255", "255"},
      {"SMALLINT", "-32768", "-32768"},
      {"SMALLINT UNSIGNED", "65535", "65535"},
      {"MEDIUMINT", "-8388608", "-8388608"},
      {"MEDIUMINT UNSIGNED", "16777215", "16777215"},
      {"INT", "-2147483648", "-2147483648"},
      {"INT UNSIGNED", "4294967295", "4294967295"},
      // The text protocol sends 00042; an integer column is delivered as its number.
      {"INT(5) ZEROFILL", "42", "42"},
      {"BIGINT", "-9223372036854775808", "-9223372036854775808"},
      {"BIGINT", "-5", "-5"},
      {"BIGINT UNSIGNED", "18446744073709551615", "18446744073709551615"},
      {"YEAR", "2024", "2024"},
      {"YEAR", "0", "0"},
      {"DOUBLE", "1e6", "1e+06"},
      {"DOUBLE", "250.5", "250.5"},
      {"DOUBLE", "0.0001", "0.0001"},
      {"DOUBLE", "1.5e-7", "1.5e-07"},
      {"DOUBLE", "0.00001", "1e-05"},
      {"DOUBLE", "-123456789012", "-1.23456789012e+11"},
      {"DOUBLE", "100000", "100000"},
      // Text rows carry a DOUBLE's shortest round-trip digits, so both ways agree.
      {"DOUBLE", "1e-1 + 2e-1", "0.30000000000000004"},
      {"DOUBLE(10,2)", "3", "3"},
      {"FLOAT", "250.5", "250.5"},
      {"FLOAT", "0.1", "0.1"},
      {"FLOAT", "1e6", "1e+06"},
      {"FLOAT", "-0.0001", "-0.0001"},
      {"FLOAT(7,4)", "1.5", "1.5"},
      // Text rows carry a FLOAT rounded to 6 significant digits; only the
      // binary protocol delivers the stored float.
      {"FLOAT", "1234567", "1.234567e+06", "1.23457e+06"},
      {"FLOAT", "3.1415927", "3.1415927", "3.14159"},
      {"DECIMAL(10,3)", "-12.5", "-12.500"},
      {"DECIMAL(65,0)", "99999999999999999999999999999", "99999999999999999999999999999"},
      {"CHAR(5)", "'ab'", "ab"},
      {"VARCHAR(20)", "'h\xc3\xa9llo \xf0\x9f\x98\x80'", "h\xc3\xa9llo \xf0\x9f\x98\x80"},
      {"TEXT", R"('it''s "q" \\ %_?')", R"(it's "q" \ %_?)"},
      {"TEXT", "''", ""},
      {"BLOB", "X'00FF41C32800'",
       "\0\xff"
       "A\xc3(\0"sv},
      {"BINARY(4)", "X'0102'", "\x01\x02\0\0"sv},
      {"BIT(12)", "b'101000000001'", "\x0a\x01"sv},
      {"ENUM('a','b')", "'b'", "b"},
      {"SET('x','y','z')", "'z,x'", "x,z"},
      {"JSON", R"('{"a": [1, 2]}')", R"({"a": [1, 2]})"},
  };
  std::vector<std::string> types, literals;
  for (const auto& c : cases) {
    types.emplace_back(c.Type);
    literals.emplace_back(c.Literal);
  }
  // One table serves the four combinations of protocol and parseTime, so a difference between them
  // comes from reading and not from storing.
  const std::string select = makeColumnTable("v", types, literals);

  for (const Protocol& protocol : kProtocols) {
    for (const char* parseTime : {"True", "False"}) {
      const std::string params =
          std::string("charset=utf8mb4&parseTime=") + parseTime + "&loc=UTC" + protocol.Params;
      SCOPED_TRACE(params);
      auto handle = open(params);
      ASSERT_TRUE(handle);
      auto rows = readAll(*handle, "SELECT " + select + " FROM v ORDER BY id");
      ASSERT_EQ(rows.size(), 2u);
      // The loop below indexes by case number, so a row with fewer columns has to stop the test
      // here.
      ASSERT_EQ(rows[0].size(), std::size(cases));
      for (size_t i = 0; i < std::size(cases); ++i) {
        const ColumnCase& c = cases[i];
        // The name is wrapped in a string_view because comparing two char pointers would compare
        // addresses. For the FLOAT 1234567 the text round expects 1.23457e+06 and the binary round
        // 1.234567e+06; a case without WantText uses Want in both.
        std::string_view want =
            std::string_view(protocol.Name) == "text" && !c.WantText.empty() ? c.WantText : c.Want;
        EXPECT_EQ(rows[0][i], std::string(want)) << c.Type << " " << c.Literal;
        // The second row holds a NULL in each column, which has to stay distinct from an empty
        // string or a zero.
        EXPECT_EQ(rows[1][i], std::nullopt) << c.Type;
      }
    }
  }
}

// One stored value with its expected text under four settings. The test picks the column through a
// pointer to member, so a new setting needs a field here and an entry in its list of
// configurations.
struct TimeCase {
  std::string_view Type;
  std::string_view Literal;
  std::string_view Off;     // parseTime off: the server's text
  std::string_view Utc;     // parseTime on, loc=UTC
  std::string_view Local;   // parseTime on, loc=Local, TZ=Asia/Kolkata
  std::string_view Berlin;  // parseTime on, loc=Europe%2FBerlin
};

// A TIME column is text whatever parseTime and loc say.
constexpr TimeCase timeOfDay(std::string_view type, std::string_view literal,
                             std::string_view text) {
  // The same text fills the four expectations, so a TIME that was changed by parseTime or loc
  // would fail in at least one configuration.
  return {type, literal, text, text, text, text};
}

TEST_F(Values, DateTimeColumnsReadAsText) {
  constexpr std::string_view kZero = "0001-01-01T00:00:00Z";
  // With parseTime on, the stored digits are kept and the location only adds its offset: 07:08:09
  // in May reads +02:00 in Berlin, while the January row reads +01:00. Trailing zeros of a
  // fraction are dropped, so .120000 becomes .12 and .000000 disappears. With it off, the fraction
  // keeps the declared number of digits, as in .500 for DATETIME(3).
  const TimeCase cases[] = {
      {"DATE", "'2024-05-06'", "2024-05-06", "2024-05-06T00:00:00Z", "2024-05-06T00:00:00+05:30",
       "2024-05-06T00:00:00+02:00"},
      {"DATETIME", "'2024-05-06 07:08:09'", "2024-05-06 07:08:09", "2024-05-06T07:08:09Z",
       "2024-05-06T07:08:09+05:30", "2024-05-06T07:08:09+02:00"},
      {"DATETIME", "'2024-01-15 23:59:59'", "2024-01-15 23:59:59", "2024-01-15T23:59:59Z",
       "2024-01-15T23:59:59+05:30", "2024-01-15T23:59:59+01:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09.120000'", "2024-05-06 07:08:09.120000",
       "2024-05-06T07:08:09.12Z", "2024-05-06T07:08:09.12+05:30", "2024-05-06T07:08:09.12+02:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09.999999'", "2024-05-06 07:08:09.999999",
       "2024-05-06T07:08:09.999999Z", "2024-05-06T07:08:09.999999+05:30",
       "2024-05-06T07:08:09.999999+02:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09.000001'", "2024-05-06 07:08:09.000001",
       "2024-05-06T07:08:09.000001Z", "2024-05-06T07:08:09.000001+05:30",
       "2024-05-06T07:08:09.000001+02:00"},
      {"DATETIME(6)", "'2024-05-06 07:08:09'", "2024-05-06 07:08:09.000000", "2024-05-06T07:08:09Z",
       "2024-05-06T07:08:09+05:30", "2024-05-06T07:08:09+02:00"},
      {"DATETIME(3)", "'2024-05-06 07:08:09.5'", "2024-05-06 07:08:09.500",
       "2024-05-06T07:08:09.5Z", "2024-05-06T07:08:09.5+05:30", "2024-05-06T07:08:09.5+02:00"},
      {"DATETIME", "'9999-12-31 23:59:59'", "9999-12-31 23:59:59", "9999-12-31T23:59:59Z",
       "9999-12-31T23:59:59+05:30", "9999-12-31T23:59:59+01:00"},
      // Before standard time the zones kept local mean time, offsets with seconds
      // (+00:53:28, +05:53:28), which the text cuts to minutes; the digits stay.
      {"DATE", "'1000-01-01'", "1000-01-01", "1000-01-01T00:00:00Z", "1000-01-01T00:00:00+05:53",
       "1000-01-01T00:00:00+00:53"},
      {"TIMESTAMP", "'2024-05-06 07:08:09'", "2024-05-06 07:08:09", "2024-05-06T07:08:09Z",
       "2024-05-06T07:08:09+05:30", "2024-05-06T07:08:09+02:00"},
      {"TIMESTAMP(6)", "'2024-12-31 23:59:59.25'", "2024-12-31 23:59:59.250000",
       "2024-12-31T23:59:59.25Z", "2024-12-31T23:59:59.25+05:30", "2024-12-31T23:59:59.25+01:00"},
      // The all-zero value is the zero time, in UTC whatever the location.
      {"DATETIME", "'0000-00-00 00:00:00'", "0000-00-00 00:00:00", kZero, kZero, kZero},
      {"DATETIME(6)", "'0000-00-00 00:00:00'", "0000-00-00 00:00:00.000000", kZero, kZero, kZero},
      {"DATE", "'0000-00-00'", "0000-00-00", kZero, kZero, kZero},
      {"TIMESTAMP", "'0000-00-00 00:00:00'", "0000-00-00 00:00:00", kZero, kZero, kZero},
      timeOfDay("TIME", "'07:08:09'", "07:08:09"),
      timeOfDay("TIME", "'00:00:00'", "00:00:00"),
      timeOfDay("TIME(3)", "'12:34:56.789'", "12:34:56.789"),
      timeOfDay("TIME(3)", "'01:02:03'", "01:02:03.000"),
      timeOfDay("TIME(1)", "'01:02:03.4'", "01:02:03.4"),
      timeOfDay("TIME", "'100:00:00'", "100:00:00"),
      timeOfDay("TIME", "'838:59:59'", "838:59:59"),
      timeOfDay("TIME", "'-12:30:00'", "-12:30:00"),
      timeOfDay("TIME", "'-838:59:59'", "-838:59:59"),
      timeOfDay("TIME(3)", "'-00:00:01.5'", "-00:00:01.500"),
      timeOfDay("TIME(6)", "'-34:56:07.000123'", "-34:56:07.000123"),
  };
  std::vector<std::string> types, literals;
  for (const auto& c : cases) {
    types.emplace_back(c.Type);
    literals.emplace_back(c.Literal);
  }
  // The zero values need a session that does not refuse them.
  source().exec("SET SESSION sql_mode = ''");
  const std::string select = makeColumnTable("d", types, literals);

  // Pairs connection parameters with the TimeCase field that states their result.
  struct Config {
    std::string Params;
    std::string_view TimeCase::*Want;
  };
  const Config configs[] = {
      {"parseTime=False&loc=UTC", &TimeCase::Off},
      // loc says nothing once the server's text is delivered as it is.
      {"parseTime=False&loc=Europe%2FBerlin", &TimeCase::Off},
      {"parseTime=True&loc=UTC", &TimeCase::Utc},
      {"parseTime=True&loc=Local", &TimeCase::Local},
      {"parseTime=True&loc=Europe%2FBerlin", &TimeCase::Berlin},
  };
  // Has to stand before the handles are opened, as loc=Local takes its zone from TZ. Kolkata
  // differs from both UTC and Berlin, so a mix-up between the locations would show.
  ScopedTz tz("Asia/Kolkata");
  for (const Protocol& protocol : kProtocols) {
    for (const Config& config : configs) {
      // The server converts a TIMESTAMP from the inserting session's zone and back into the
      // reading one. With the reading side pinned to UTC, the TIMESTAMP rows match only if
      // source() inserted them in UTC too.
      const std::string params = "charset=utf8mb4&" + config.Params + kUtcSession + protocol.Params;
      SCOPED_TRACE(params);
      auto handle = open(params);
      ASSERT_TRUE(handle);
      auto rows = readAll(*handle, "SELECT " + select + " FROM d ORDER BY id");
      ASSERT_EQ(rows.size(), 2u);
      ASSERT_EQ(rows[0].size(), std::size(cases));
      for (size_t i = 0; i < std::size(cases); ++i) {
        const TimeCase& c = cases[i];
        // config.Want names a field and c.* fetches it from this case, so for the Local
        // configuration the comparison uses c.Local.
        EXPECT_EQ(rows[0][i], std::string(c.*config.Want)) << c.Type << " " << c.Literal;
        EXPECT_EQ(rows[1][i], std::nullopt) << c.Type;
      }
    }
  }
}

// TIMESTAMP digits are those of the session's zone, then placed in loc unchanged.
TEST_F(Values, TimestampDigitsFollowSessionZone) {
  // The DATETIME column is the control: it has no zone, so its digits must stay the same while
  // those of the TIMESTAMP move.
  source().exec("CREATE TABLE ts (v TIMESTAMP NULL, w DATETIME NULL)");
  source().exec("INSERT INTO ts VALUES ('2024-05-06 07:08:09', '2024-05-06 07:08:09')");
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle =
        open(std::string("parseTime=True&loc=UTC&time_zone=%27%2B02%3A00%27") + protocol.Params);
    ASSERT_TRUE(handle);
    // The reading session is two hours ahead of UTC, so the server sends the TIMESTAMP as
    // 09:08:09. The handle then adds the Z of loc=UTC without converting back, and the text no
    // longer names the instant that was inserted.
    EXPECT_EQ(readAll(*handle, "SELECT v, w FROM ts"),
              (std::vector<Cells>{{"2024-05-06T09:08:09Z", "2024-05-06T07:08:09Z"}}));
  }
}

// Want holds the short cause of an error. The part with the column's index and name is added in
// the loop, because it depends on the position of the case in the table.
struct KindCase {
  std::string_view Type;
  std::string_view Literal;
  Kind ReadAs;
  std::string_view Want;  // the value, NULL, or the cause of the scan error
};

TEST_F(Values, ReadKindsAndRefusals) {
  // A minus sign is a syntax error for an unsigned kind and not a range error, because the text is
  // refused before its size matters.
  constexpr std::string_view kNotUint = "error: converting \"-5\" to uint64: invalid syntax";
  // Integer kinds are read from the column's text, which explains several rows: the DOUBLE 42
  // reads as a number, but 1e6 is delivered as 1e+06 and is refused, as is the DECIMAL 4.20. Pairs
  // on both sides of a limit, such as 2147483647 and 2147483648 for int32, fix where the range
  // ends. The message for a NULL read as Int64 says int, while the parse and range messages say
  // int64.
  const KindCase cases[] = {
      {"BIGINT UNSIGNED", "18446744073709551615", Kind::UInt64, "18446744073709551615"},
      {"BIGINT UNSIGNED", "0", Kind::UInt64, "0"},
      {"BIGINT UNSIGNED", "NULL", Kind::UInt64, "error: converting NULL to uint64 is unsupported"},
      {"BIGINT", "NULL", Kind::Int64, "error: converting NULL to int is unsupported"},
      {"VARCHAR(10)", "NULL", Kind::Text, "error: converting NULL to string is unsupported"},
      {"VARCHAR(10)", "NULL", Kind::NullableText, kNull},
      {"VARCHAR(10)", "''", Kind::NullableText, ""},
      {"VARCHAR(10)", "''", Kind::Text, ""},
      {"INT", "NULL", Kind::NullableInt32, kNull},
      {"BIGINT", "-5", Kind::UInt64, kNotUint},
      {"BIGINT", "-5", Kind::Int64, "-5"},
      {"BIGINT", "-5", Kind::Text, "-5"},
      {"TINYINT", "-1", Kind::NullableInt32, "-1"},
      {"BIGINT", "-9223372036854775808", Kind::Int64, "-9223372036854775808"},
      {"BIGINT UNSIGNED", "18446744073709551615", Kind::Int64,
       "error: converting \"18446744073709551615\" to int64: value out of range"},
      {"BIGINT UNSIGNED", "9223372036854775807", Kind::Int64, "9223372036854775807"},
      {"INT", "2147483647", Kind::NullableInt32, "2147483647"},
      {"INT", "-2147483648", Kind::NullableInt32, "-2147483648"},
      {"BIGINT", "2147483648", Kind::NullableInt32,
       "error: converting \"2147483648\" to int32: value out of range"},
      {"INT UNSIGNED", "2147483648", Kind::NullableInt32,
       "error: converting \"2147483648\" to int32: value out of range"},
      {"BIGINT", "-2147483649", Kind::NullableInt32,
       "error: converting \"-2147483649\" to int32: value out of range"},
      {"YEAR", "2024", Kind::UInt64, "2024"},
      // Text that is a number reads into the integer kinds; anything else does not.
      {"VARCHAR(30)", "'12'", Kind::UInt64, "12"},
      {"VARCHAR(30)", "'+12'", Kind::Int64, "12"},
      {"VARCHAR(30)", "'-12'", Kind::NullableInt32, "-12"},
      {"VARCHAR(30)", "'+12'", Kind::UInt64, "error: converting \"+12\" to uint64: invalid syntax"},
      {"VARCHAR(30)", "'abc'", Kind::Int64, "error: converting \"abc\" to int64: invalid syntax"},
      {"VARCHAR(30)", "' 12'", Kind::Int64, "error: converting \" 12\" to int64: invalid syntax"},
      {"VARCHAR(30)", "''", Kind::Int64, "error: converting \"\" to int64: invalid syntax"},
      {"VARCHAR(30)", "'-'", Kind::Int64, "error: converting \"-\" to int64: invalid syntax"},
      {"VARCHAR(30)", "'18446744073709551616'", Kind::UInt64,
       "error: converting \"18446744073709551616\" to uint64: value out of range"},
      {"VARCHAR(30)", "'9223372036854775808'", Kind::Int64,
       "error: converting \"9223372036854775808\" to int64: value out of range"},
      {"VARCHAR(30)", "'2147483648'", Kind::NullableInt32,
       "error: converting \"2147483648\" to int32: value out of range"},
      {"DECIMAL(20,0)", "18446744073709551615", Kind::UInt64, "18446744073709551615"},
      {"DECIMAL(5,2)", "4.2", Kind::Int64, "error: converting \"4.20\" to int64: invalid syntax"},
      {"DOUBLE", "42", Kind::Int64, "42"},
      {"DOUBLE", "1e6", Kind::Int64, "error: converting \"1e+06\" to int64: invalid syntax"},
      {"DATETIME", "'2024-05-06 07:08:09'", Kind::Int64,
       "error: converting \"2024-05-06T07:08:09Z\" to int64: invalid syntax"},
      {"DATETIME", "'2024-05-06 07:08:09'", Kind::Text, "2024-05-06T07:08:09Z"},
  };
  std::string create = "CREATE TABLE k (";
  std::string insert = "INSERT INTO k VALUES (";
  std::string select;
  // The case index becomes the column name and the position in the select list, so case 3 is
  // column c3 at index 3. All cases share one row.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string sep = i == 0 ? "" : ", ";
    create += sep + "c" + std::to_string(i) + " " + std::string(cases[i].Type) + " NULL";
    insert += sep + std::string(cases[i].Literal);
    select += sep + "c" + std::to_string(i);
  }
  source().exec(create + ")");
  source().exec(insert + ")");

  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    // The DATETIME cases depend on parseTime=True: their expected text, also inside the error
    // message, has the form 2024-05-06T07:08:09Z.
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx) << tx.error().message();
    auto rows = tx->query("SELECT " + select + " FROM k", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next()) << rows->err().error().message();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const KindCase& c = cases[i];
      std::string want(c.Want);
      // The number 7 is the length of "error: ". The NULL at index 2 turns from "error: converting
      // NULL to uint64 is unsupported" into "error: sql: Scan error on column index 2, name "c2":
      // converting NULL to uint64 is unsupported".
      if (want.starts_with("error: ")) {
        want = "error: sql: Scan error on column index " + std::to_string(i) + ", name \"c" +
               std::to_string(i) + "\": " + want.substr(7);
      }
      // Many of these reads fail, and the loop still goes on within the same row, so a refused
      // column must leave the others readable.
      EXPECT_EQ(readAs(*rows, i, c.ReadAs), want) << c.Type << " " << c.Literal;
    }
    EXPECT_FALSE(rows->next());
    // A refused read belongs to that one column. It must not count as a failure of the walk, so
    // err() still reports success.
    EXPECT_TRUE(rows->err());
    rows->close();
    (void)tx->rollback();
  }
}

// The name in a scan error is the one the server reports (an alias), quoted.
TEST_F(Values, ScanErrorNamesColumnAsReported) {
  source().exec("CREATE TABLE n (id BIGINT UNSIGNED NULL)");
  source().exec("INSERT INTO n VALUES (NULL)");
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    // The same column is selected under an alias and under its own name, so the test can tell the
    // reported name from the one in the table. The alias holds a quote and a backslash, the two
    // characters that need escaping inside the quoted name.
    auto rows = tx->query("SELECT id AS `a \"b\\c`, id FROM n", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next());
    // The expected message has a backslash before the quote and another before the backslash of
    // the alias.
    EXPECT_EQ(readAs(*rows, 0, Kind::UInt64),
              "error: sql: Scan error on column index 0, name \"a \\\"b\\\\c\": converting NULL "
              "to uint64 is unsupported");
    EXPECT_EQ(readAs(*rows, 1, Kind::Text),
              "error: sql: Scan error on column index 1, name \"id\": converting NULL to string "
              "is unsupported");
    rows->close();
    (void)tx->rollback();
  }
}

// One row of input. An empty optional stands for NULL, and an optional holding "" or 0 stands for
// a real value, so the two can be told apart on the way back.
struct BoundRow {
  uint64_t U;
  int64_t I;
  std::string_view Blob;
  std::string_view Str;
  std::optional<std::string_view> NText;
  std::optional<int32_t> N;
};

TEST_F(Values, BoundValuesRoundTrip) {
  constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();
  constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
  constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
  constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
  // The values aim at distinct mistakes. 1 shifted by 63 is the first number beyond int64 and
  // would turn negative if it were bound as signed. The blobs hold zero bytes and broken UTF-8,
  // the strings hold quotes, backslashes and question marks that must not be taken for
  // placeholders, and the word NULL is a text, not a NULL.
  const BoundRow cases[] = {
      {kU64Max, -1,
       "\0\xff\xfe"
       "A\0"sv,
       "plain", "", std::nullopt},
      {0, kI64Min, "", "", std::nullopt, 0},
      {uint64_t{1} << 63, std::numeric_limits<int64_t>::max(), "\\'\"\x1a\r\n\t"sv,
       R"(it's "q" \ \\' \" %_ ? ?)", "?", kI32Max},
      {42, 0, "\xc3(\xf0\x9f\x98"sv, "\xf0\x9f\x98\x80 h\xc3\xa9 \xe2\x82\xac", "\0"sv, kI32Min},
      {7, -5, "'); DROP TABLE b; --", "'); DROP TABLE b; --", "NULL", -1},
  };
  source().exec(
      "CREATE TABLE b (id INT AUTO_INCREMENT PRIMARY KEY, u BIGINT UNSIGNED NOT NULL, "
      "i BIGINT NOT NULL, t LONGBLOB NOT NULL, s VARCHAR(100) NOT NULL, nt TEXT NULL, n INT NULL)");

  // Written into the text, values must come out the same when the session
  // takes backslashes literally, too.
  const Protocol protocols[] = {kProtocols[0],
                                kProtocols[1],
                                {"text, NO_BACKSLASH_ESCAPES",
                                 "&interpolateParams=true&sql_mode=%27NO_BACKSLASH_ESCAPES%27"}};
  for (const Protocol& protocol : protocols) {
    SCOPED_TRACE(protocol.Name);
    // Empties the table for the next protocol and restarts the ids, so ordering by id gives the
    // order of the cases.
    source().exec("TRUNCATE TABLE b");
    auto handle = open(std::string("charset=utf8mb4&parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    {
      auto tx = handle->begin();
      ASSERT_TRUE(tx) << tx.error().message();
      auto stmt = tx->prepare("INSERT INTO b (u, i, t, s, nt, n) VALUES (?, ?, ?, ?, ?, ?)");
      ASSERT_TRUE(stmt) << stmt.error().message();
      for (const BoundRow& c : cases) {
        // The flag alone decides about NULL; the empty string put in for a missing value is just
        // filler. These locals stay alive until execute has returned, so the parameters can refer
        // to their bytes.
        db::NullableText nt{std::string(c.NText.value_or("")), c.NText.has_value()};
        db::NullableInt32 n{c.N.value_or(0), c.N.has_value()};
        db::Text blob{std::string(c.Blob)};
        const db::Param params[] = {db::Param::of(db::UInt64{c.U}),
                                    db::Param::of(db::Int64{c.I}),
                                    db::Param::of(blob),
                                    db::Param::of(c.Str),
                                    db::Param::of(nt),
                                    db::Param::of(n)};
        auto r = stmt->execute(params);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->RowsAffected, 1);
      }
      stmt->close();
      // source() reads over another session, which would not see the rows before the commit. The
      // block then ends this transaction before the next begin() on the same handle.
      ASSERT_TRUE(tx->commit());
    }

    // Two expectations for the same rows: want has the text columns in hex for the look through
    // source(), and wantRead has the plain bytes that the handle must return.
    std::vector<Row> want, wantRead;
    for (const BoundRow& c : cases) {
      want.push_back({std::to_string(c.U), std::to_string(c.I), hex(c.Blob), hex(c.Str),
                      c.NText ? std::optional(hex(*c.NText)) : std::nullopt,
                      c.N ? std::optional(std::to_string(*c.N)) : std::nullopt});
      wantRead.push_back({std::to_string(c.U), std::to_string(c.I), std::string(c.Blob),
                          std::string(c.Str),
                          c.NText ? std::optional(std::string(*c.NText)) : std::nullopt,
                          c.N ? std::optional(std::to_string(*c.N)) : std::nullopt});
    }
    // HEX makes the server show the stored bytes, so neither the character set of this connection
    // nor an unprintable byte can blur the comparison.
    EXPECT_EQ(source().rows("SELECT u, i, HEX(t), HEX(s), HEX(nt), n FROM b ORDER BY id"), want);

    // And back through the handle, each column in the kind it was bound in.
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    auto rows = tx->query("SELECT u, i, t, s, nt, n FROM b ORDER BY id", {});
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<Row> read;
    // Follows the order of the select list above; a column moved in one place has to move in the
    // other.
    const Kind kinds[] = {Kind::UInt64, Kind::Int64,        Kind::Text,
                          Kind::Text,   Kind::NullableText, Kind::NullableInt32};
    while (rows->next()) {
      Row r;
      for (size_t i = 0; i < std::size(kinds); ++i) {
        std::string v = readAs(*rows, i, kinds[i]);
        // Turns the marker for NULL back into an empty optional. This works because no bound value
        // equals the marker; the text NULL in the last case differs from it and stays a value.
        r.push_back(v == kNull ? std::nullopt : std::optional(v));
      }
      read.push_back(std::move(r));
    }
    EXPECT_TRUE(rows->err());
    rows->close();
    (void)tx->rollback();
    EXPECT_EQ(read, wantRead);
  }
}

// Bytes 0 to 255 repeated up to `size`, so a shifted or cut value shows.
std::string pattern(size_t size, size_t seed) {
  // The factor 7 is odd, so i * 7 runs through the 256 byte values before it repeats. With seed 3
  // the bytes start 3, 10, 17, reach 255 at index 36 and continue with 6, so neighbouring bytes
  // differ and a shift by one place is visible.
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 7 + seed) % 256);
  return out;
}

// A prepared insert runs row after row from the same buffers, as the copy
// does: each execute must send that row's values, whether a buffer kept its
// place, moved as it grew, or a value turned NULL, back, or changed its kind.
TEST_F(Values, PreparedInsertSendsEachRowFromReusedBuffers) {
  source().exec(
      "CREATE TABLE r (id INT AUTO_INCREMENT PRIMARY KEY, t LONGBLOB NULL, x VARCHAR(40) NULL)");
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    source().exec("TRUNCATE TABLE r");
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    auto stmt = tx->prepare("INSERT INTO r (t, x) VALUES (?, ?)");
    ASSERT_TRUE(stmt) << stmt.error().message();
    db::NullableText t;  // one buffer for every row
    std::vector<Row> want;
    // T goes through the shared buffer, X is a ready parameter whose kind changes from step to
    // step, and WantX is the text in which the server must have stored it.
    struct Step {
      std::optional<std::string> T;
      db::Param X;
      std::optional<std::string> WantX;
    };
    // Far longer than the strings around it, so the shared string has to move its bytes to a
    // larger block.
    const std::string grown = pattern(300000, 3);
    // The order carries the test. The first row gives the statement no type or length to remember,
    // "2nd" after "first" would show a stale length as an extra byte or two, and "text" follows a
    // NULL and is followed by a number, so a type or NULL mark kept from the row before would
    // surface.
    const Step steps[] = {
        {std::nullopt, db::Param::null(), std::nullopt},  // first row all NULL
        {"first", db::Param::of(uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {"2nd", db::Param::of(db::Int64{-7}), "-7"},  // same buffer, shorter, signed now
        {std::nullopt, db::Param::null(), std::nullopt},
        {grown, db::Param::of("text"sv), "text"},  // the buffer moves as it grows
        {"", db::Param::of(uint64_t{5}), "5"},
        {"last", db::Param::null(), std::nullopt},
    };
    for (const Step& step : steps) {
      t.Valid = step.T.has_value();
      // The string is assigned within the same object, so t keeps its address while its bytes may
      // move. The parameter is built again afterwards for that reason; one made before the
      // assignment could refer to the old place.
      t.Value = step.T.value_or("");
      const db::Param params[] = {db::Param::of(t), step.X};
      auto r = stmt->execute(params);
      ASSERT_TRUE(r) << r.error().message();
      // The expectation comes from the step and not from t, which the next round overwrites.
      want.push_back({step.T ? std::optional(hex(*step.T)) : std::nullopt, step.WantX});
    }
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(source().rows("SELECT HEX(t), x FROM r ORDER BY id"), want);
  }
}

// A UInt64 placeholder keeps all 64 bits in a condition, too.
TEST_F(Values, UnsignedPlaceholderSelectsRow) {
  // The largest unsigned value, the largest signed value and 1 give three rows that a binding
  // limited to 63 bits would confuse or miss.
  source().exec("CREATE TABLE p (u BIGINT UNSIGNED NOT NULL, v VARCHAR(10) NOT NULL)");
  source().exec(
      "INSERT INTO p VALUES (18446744073709551615, 'max'), (9223372036854775807, 'half'), "
      "(1, 'one')");
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    // If UINT64_MAX were bound as signed it would arrive as -1 and select nothing, because the
    // column cannot hold a negative number.
    for (auto [value, want] :
         {std::pair<uint64_t, const char*>{UINT64_MAX, "max"}, {INT64_MAX, "half"}, {1, "one"}}) {
      const db::Param params[] = {db::Param::of(value)};
      EXPECT_EQ(readAll(*handle, "SELECT v FROM p WHERE u = ?", params),
                (std::vector<Cells>{{want}}));
    }
    // Zero is not in the table, so an empty answer shows that the condition really filters and
    // that the matches above were not accidental.
    const db::Param none[] = {db::Param::of(db::UInt64{0})};
    EXPECT_TRUE(readAll(*handle, "SELECT v FROM p WHERE u = ?", none).empty());
  }
}

// An empty text is a value, however its bytes are held; only NULL binds NULL.
TEST_F(Values, EmptyTextBindsEmptyNotNull) {
  source().exec("CREATE TABLE e (id INT PRIMARY KEY, v VARCHAR(10) NULL)");
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    source().exec("TRUNCATE TABLE e");
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    const db::Text empty;
    const db::NullableText emptyValid{"", true};
    // Left as constructed, without a value, it must count as NULL; the object before it has the
    // same empty text but is marked valid.
    const db::NullableText null;
    // The first row passes a string_view without any storage, so its data pointer is null. A
    // binding that took a null pointer for a NULL value would store NULL there, and the comparison
    // at the end expects an empty string.
    const db::Param rows[][2] = {
        {db::Param::of(uint64_t{1}), db::Param::of(std::string_view())},
        {db::Param::of(uint64_t{2}), db::Param::of(empty)},
        {db::Param::of(uint64_t{3}), db::Param::of(emptyValid)},
        {db::Param::of(uint64_t{4}), db::Param::of(null)},
    };
    for (const auto& params : rows) {
      // Each row goes through exec with its statement text instead of a statement prepared once,
      // so this covers the other way to bind parameters.
      auto r = tx->exec("INSERT INTO e VALUES (?, ?)", params);
      ASSERT_TRUE(r) << r.error().message();
    }
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(source().rows("SELECT id, v FROM e ORDER BY id"),
              (std::vector<Row>{{"1", ""}, {"2", ""}, {"3", ""}, {"4", std::nullopt}}));
  }
}

TEST_F(Values, LargeValuesReadWhole) {
  constexpr size_t kMiB = 1024 * 1024;
  source().exec(
      "CREATE TABLE big (id INT PRIMARY KEY, a LONGTEXT NULL, b LONGTEXT NULL, c LONGBLOB NULL)");
  // Text: 20 MiB of 16-byte pieces and a tail; binary: every byte value, 6 MiB.
  source().exec(
      "INSERT INTO big VALUES "
      "(1, CONCAT(REPEAT('0123456789abcdef', 1310720), 'END'), 'x', NULL), "
      "(2, 'small', REPEAT('bcdefghij', 582542), REPEAT(UNHEX('" +
      hex(pattern(256, 0)) +
      "'), 24576)), "
      "(3, '', NULL, 'z'), "
      "(4, REPEAT('q', 300), REPEAT('r', 3000000), REPEAT('s', 257))");
  // The expected values are built here independently of the server's REPEAT. The text has 1310720
  // pieces of 16 bytes, which is 20971520 bytes or exactly 20 MiB, and the ending END adds three;
  // if the tail is missing, the value was cut.
  std::string a1;
  for (size_t i = 0; i < 1310720; ++i) a1 += "0123456789abcdef";
  a1 += "END";
  ASSERT_EQ(a1.size(), 20 * kMiB + 3);
  // 582542 pieces of 9 bytes make 5242878 bytes, two short of 5 MiB, so this value does not end on
  // a round boundary.
  std::string b2;
  for (size_t i = 0; i < 582542; ++i) b2 += "bcdefghij";
  std::string c2;
  // 24576 repeats of the 256-byte pattern are 6291456 bytes, or 6 MiB, with zero bytes throughout;
  // code that took a zero byte for the end would stop at the first one.
  for (size_t i = 0; i < 24576; ++i) c2 += pattern(256, 0);
  // Sizes rise and fall from row to row: column a goes from 20 MiB to 5 bytes, then to none, then
  // to 300. A buffer kept between rows without resetting its length would show leftover bytes
  // here.
  const std::vector<Cells> want = {
      {"1", a1, "x", std::nullopt},
      {"2", "small", b2, c2},
      {"3", "", std::nullopt, "z"},
      {"4", std::string(300, 'q'), std::string(3000000, 'r'), std::string(257, 's')},
  };

  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("charset=utf8mb4&parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto rows = readAll(*handle, "SELECT id, a, b, c FROM big ORDER BY id");
    ASSERT_EQ(rows.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) {
      for (size_t col = 0; col < 4; ++col) {
        // Asserted before the values are compared, because the next lines dereference both sides.
        ASSERT_EQ(rows[r][col].has_value(), want[r][col].has_value()) << r << "," << col;
        if (want[r][col]) {
          EXPECT_TRUE(sameBytes(*rows[r][col], *want[r][col])) << "row " << r << " column " << col;
        }
      }
    }
  }
}

TEST_F(Values, LargeValueBindsWhole) {
  source().exec("CREATE TABLE bigw (id INT PRIMARY KEY, a LONGBLOB NOT NULL)");
  // One byte more than 20 MiB. In the text protocol the bytes that need escaping make the
  // statement longer than the value, so the server's packet limit has to leave room for that.
  const std::string value = pattern(20 * 1024 * 1024 + 1, 3);  // quotes, backslashes and NULs
  // Counts on across the protocols. The table is not emptied between them, so the second insert
  // needs a key of its own.
  uint64_t id = 0;
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("charset=utf8mb4&parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    const db::Param params[] = {db::Param::of(++id), db::Param::of(value)};
    auto r = tx->exec("INSERT INTO bigw VALUES (?, ?)", params);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(tx->commit());
    // The stored value is read over the other connection, so a value that was damaged when sent
    // cannot be repaired by a matching error when read.
    auto stored = source().value("SELECT a FROM bigw WHERE id = " + std::to_string(id));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(sameBytes(*stored, value));
  }
}

TEST_F(Values, ManyRowsWalkInOrder) {
  // Large enough that the walk has to fetch the result over many reads from the connection.
  constexpr uint64_t kRows = 200000;
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    // The seq_1_to_N tables come from the server's sequence engine and need no inserts. The text
    // length is seq % 300, so it grows to 299 at row 299, falls to empty at row 300 and starts
    // again.
    auto rows =
        tx->query("SELECT seq, REPEAT('r', seq % 300) FROM seq_1_to_" + std::to_string(kRows), {});
    ASSERT_TRUE(rows) << rows.error().message();
    uint64_t seen = 0;
    bool same = true;
    while (rows->next()) {
      ++seen;
      db::UInt64 n;
      db::Text t;
      // One flag replaces several checks per row over 200000 rows. Once it is false the reads are
      // skipped through short-circuit evaluation, while the loop still counts the rows to the end.
      same = same && rows->read(0, n) && rows->read(1, t) && n.Value == seen &&
             t.Value == std::string(seen % 300, 'r');
    }
    EXPECT_TRUE(rows->err());
    // The flag stays true if the walk stops early, so the count is what proves that no row is
    // missing.
    EXPECT_EQ(seen, kRows);
    EXPECT_TRUE(same);
    rows->close();
    (void)tx->rollback();
  }
}

// A result that fails after its first row: the walk ends and err() has the server's error.
TEST_F(Values, WalkEndingOnServerErrorReportsIt) {
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    // From the second row on, the scalar sub-query finds more than one row.
    auto rows = tx->query(
        "SELECT a.seq, (SELECT b.seq FROM seq_1_to_3 b WHERE b.seq <= a.seq) FROM seq_1_to_10 a",
        {});
    // The query itself is accepted: its first row is valid, so the error must surface during the
    // walk and not here.
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> seen;
    while (rows->next()) seen.push_back(readAs(*rows, 1, Kind::Text));
    // For a.seq = 1 the sub-query finds just 1. For a.seq = 2 it finds 1 and 2, which is an error,
    // so one row is delivered before the walk ends.
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
    ASSERT_FALSE(rows->err());
    EXPECT_EQ(rows->err().error().message(),
              "Error 1242 (21000): Subquery returns more than 1 row");
    // Asking again after the failure must not restart the walk or yield a row.
    EXPECT_FALSE(rows->next());
    rows->close();
  }
}

TEST_F(Values, WalkEndingOnKilledConnectionReportsIt) {
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    // Learns the id of the connection behind the handle. The test depends on the later begin()
    // using that same connection, as the KILL would otherwise hit one that is not reading.
    auto id = readAll(*handle, "SELECT CONNECTION_ID()");
    ASSERT_EQ(id.size(), 1u);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    // Five million rows of more than 200 bytes come to about a gigabyte, far beyond what socket
    // buffers hold, so the server is still sending when the KILL arrives.
    auto rows = tx->query("SELECT seq, REPEAT('k', 200) FROM seq_1_to_5000000", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next());
    // Sent over source(), because the handle's own connection is busy with the unfinished result.
    source().exec("KILL " + *id[0][0]);
    // What the socket already holds still arrives; the walk then ends on the failure.
    uint64_t seen = 1;
    while (rows->next()) ++seen;
    // The exact number depends on how much was already under way, so the test states just that the
    // result was not complete.
    EXPECT_LT(seen, 5000000u);
    ASSERT_FALSE(rows->err());
    EXPECT_EQ(rows->err().error().message(), "Lost connection to server during query");
    rows->close();
  }
}

// A walk closed before its end leaves the connection usable for the next statement.
TEST_F(Values, ClosingWalkEarlyFreesConnection) {
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    {
      // About 100 MB of rows are requested and a single one is read, so a large remainder is
      // pending when the walk is closed.
      auto rows = tx->query("SELECT seq, REPEAT('c', 1000) FROM seq_1_to_100000", {});
      ASSERT_TRUE(rows) << rows.error().message();
      ASSERT_TRUE(rows->next());
      rows->close();
      // A closed walk gives no more rows, and closing it is not an error: err() stays successful
      // although most of the result was not read.
      EXPECT_FALSE(rows->next());
      EXPECT_TRUE(rows->err());
    }
    {
      // Destroyed in mid-walk without close().
      auto rows = tx->query("SELECT seq FROM seq_1_to_100000", {});
      ASSERT_TRUE(rows) << rows.error().message();
      ASSERT_TRUE(rows->next());
    }
    // If unread rows of either walk were still on the connection, the client library would refuse
    // this query as out of order or read old rows as its answer.
    auto rows = tx->query("SELECT 'after'", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(readAs(*rows, 0, Kind::Text), "after");
    rows->close();
    // The result is checked here, unlike in the other tests, since the rollback also has to travel
    // over the connection that was freed.
    EXPECT_TRUE(tx->rollback());
  }
}

TEST_F(Values, FailingStatementsReportServerError) {
  source().exec("CREATE TABLE f (id INT PRIMARY KEY)");
  source().exec("INSERT INTO f VALUES (1)");
  const std::string missing = "Error 1146 (42S02): Table '" + Database + ".nope' doesn't exist";
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    // The four failures follow one another in a single transaction, so each also shows that the
    // error before it left the transaction able to carry another statement.
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    const db::Param one[] = {db::Param::of(uint64_t{1})};
    auto rows = tx->query("SELECT id FROM nope WHERE id = ?", one);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), missing);
    // The key 1 was inserted during the setup, so the same parameter that was harmless in the
    // query above now collides.
    auto dup = tx->exec("INSERT INTO f VALUES (?)", one);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'");
    auto syntax = tx->exec("INSRT INTO f VALUES (?)", one);
    ASSERT_FALSE(syntax);
    // Compares just the beginning, because the rest of the server's text names its product and
    // quotes part of the statement, which differs with the server and the protocol.
    EXPECT_TRUE(
        syntax.error().message().starts_with("Error 1064 (42000): You have an error in "
                                             "your SQL syntax"))
        << syntax.error().message();
    // Two values for one placeholder. The expected message has no server error number and begins
    // with "sql:", so the mismatch is reported by the client side.
    const db::Param two[] = {db::Param::of(uint64_t{1}), db::Param::of(uint64_t{2})};
    auto count = tx->exec("INSERT INTO f VALUES (?)", two);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "sql: expected 1 arguments, got 2");
    (void)tx->rollback();
  }
}

// Dates a server keeps only in relaxed modes roll over into the neighbouring
// real date with parseTime on; with it off they arrive as stored.
TEST_F(Values, InvalidCalendarDatesRollOver) {
  // Stored is also the text expected with parseTime off. Written is the result of
  // db::formatTimestamp for the text in Read.
  struct Case {
    std::string_view Stored;
    std::string_view Read;     // parseTime on, loc=UTC
    std::string_view Written;  // what the copy writes for it
  };
  // Month and day are counted on or back from the real calendar. 2024 is a leap year, so 30
  // February lies one day after the 29th and becomes 1 March. In 2024-00-00 the month 0 is
  // December 2023 and the day 0 is the one before 1 December, which gives 30 November 2023.
  const Case cases[] = {
      {"2024-02-30 10:00:00", "2024-03-01T10:00:00Z", "2024-03-01 10:00:00"},
      {"2023-02-29 00:00:00", "2023-03-01T00:00:00Z", "2023-03-01 00:00:00"},
      {"2024-04-31 23:59:59", "2024-05-01T23:59:59Z", "2024-05-01 23:59:59"},
      {"2024-05-00 12:00:00", "2024-04-30T12:00:00Z", "2024-04-30 12:00:00"},
      {"2024-00-15 08:00:00", "2023-12-15T08:00:00Z", "2023-12-15 08:00:00"},
      {"2024-00-00 00:00:00", "2023-11-30T00:00:00Z", "2023-11-30 00:00:00"},
      // A zero date with a time of day is no all-zero value: it lands before year 1.
      {"0000-00-00 10:00:00", "-0001-11-30T10:00:00Z", "-0001-11-30T10:00:00Z"},
  };
  source().exec("CREATE TABLE inv (id INT AUTO_INCREMENT PRIMARY KEY, v DATETIME NOT NULL)");
  // Replaces the whole mode list of this session, so the checks against zero days and zero months
  // are gone along with the one against impossible dates.
  source().exec("SET SESSION sql_mode = 'ALLOW_INVALID_DATES'");
  for (const Case& c : cases) {
    source().exec("INSERT INTO inv (v) VALUES ('" + std::string(c.Stored) + "')");
  }
  // Makes sure that the server kept the date as written. If it had stored a zero value instead,
  // the cases below would test something else.
  ASSERT_EQ(source().value("SELECT v FROM inv WHERE id = 1"), "2024-02-30 10:00:00");

  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    // Both handles read the same rows, so the difference between the two results comes from
    // parseTime alone.
    auto on = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    auto off = open(std::string("parseTime=False&loc=UTC") + protocol.Params);
    ASSERT_TRUE(on && off);
    auto read = readAll(*on, "SELECT v FROM inv ORDER BY id");
    auto raw = readAll(*off, "SELECT v FROM inv ORDER BY id");
    ASSERT_EQ(read.size(), std::size(cases));
    ASSERT_EQ(raw.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(cases[i].Stored);
      ASSERT_TRUE(read[i][0] && raw[i][0]);
      EXPECT_EQ(*read[i][0], cases[i].Read);
      // The conversion turns 2024-03-01T10:00:00Z into 2024-03-01 10:00:00. For the last case,
      // whose year is negative, the text is expected to pass through unchanged.
      EXPECT_EQ(db::formatTimestamp(*read[i][0]), cases[i].Written);
      EXPECT_EQ(*raw[i][0], cases[i].Stored);
      // Text that already has the server's form must come out as it went in, so the invalid date
      // 2024-02-30 is not corrected on this path.
      EXPECT_EQ(db::formatTimestamp(*raw[i][0]), cases[i].Stored);
    }
  }
}

// Wall-clock times in a zone's spring-forward gap take the offset before the
// gap and so move past it; in the autumn overlap the earlier instant wins.
TEST_F(Values, DaylightSavingGapAndOverlap) {
  struct Case {
    std::string_view Stored;
    std::string_view Read;  // loc Europe/Berlin (named, or Local with TZ set)
  };
  // In the gap, 02:30 taken at +01:00 is 01:30 UTC, which the clocks of that day show as 03:30 at
  // +02:00. In the overlap, 02:30 exists twice, at 00:30 UTC with +02:00 and at 01:30 UTC with
  // +01:00, and the first is expected. The rows one second before the change and at the full hour
  // fix its edges: 03:00 in October occurs once and has +01:00.
  const Case cases[] = {
      {"2024-03-31 01:59:59", "2024-03-31T01:59:59+01:00"},
      {"2024-03-31 02:00:00", "2024-03-31T03:00:00+02:00"},
      {"2024-03-31 02:30:00", "2024-03-31T03:30:00+02:00"},
      {"2024-03-31 02:59:59", "2024-03-31T03:59:59+02:00"},
      {"2024-03-31 03:00:00", "2024-03-31T03:00:00+02:00"},
      {"2024-03-31 02:15:00", "2024-03-31T03:15:00+02:00"},
      {"2024-10-27 01:59:59", "2024-10-27T01:59:59+02:00"},
      {"2024-10-27 02:00:00", "2024-10-27T02:00:00+02:00"},
      {"2024-10-27 02:30:00", "2024-10-27T02:30:00+02:00"},
      {"2024-10-27 03:00:00", "2024-10-27T03:00:00+01:00"},
      {"2024-10-27 02:59:59", "2024-10-27T02:59:59+02:00"},
  };
  // The values are DATETIME, so the server stores the digits without a zone and accepts 02:30 on
  // the day when Berlin skips it; resolving it is left to the reading side.
  source().exec("CREATE TABLE dst (id INT AUTO_INCREMENT PRIMARY KEY, v DATETIME NOT NULL)");
  for (const Case& c : cases) {
    source().exec("INSERT INTO dst (v) VALUES ('" + std::string(c.Stored) + "')");
  }
  // Gives loc=Local the same zone as the named one, so one table of expectations serves both ways
  // of finding the zone.
  ScopedTz tz("Europe/Berlin");
  for (const Protocol& protocol : kProtocols) {
    for (const char* loc : {"Europe%2FBerlin", "Local"}) {
      const std::string params = std::string("parseTime=True&loc=") + loc + protocol.Params;
      SCOPED_TRACE(params);
      auto handle = open(params);
      ASSERT_TRUE(handle);
      // The ids follow the order of the inserts, so row i belongs to case i.
      auto rows = readAll(*handle, "SELECT v FROM dst ORDER BY id");
      ASSERT_EQ(rows.size(), std::size(cases));
      for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(rows[i][0]);
        EXPECT_EQ(*rows[i][0], cases[i].Read) << cases[i].Stored;
      }
    }
  }
}

}  // namespace
}  // namespace testsupport
