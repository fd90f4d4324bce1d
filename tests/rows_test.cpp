// Result rows through db::Handle: each column type read as text, the value
// kinds and their refusals, large values, and walks that end early or fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/client_values.h"

namespace testsupport {
namespace {

using namespace std::string_view_literals;

// Type and Literal go into the SQL as they stand, and Want is the text a read must give. An empty
// WantText means that both protocols give Want, so a case whose text-protocol value alone is empty
// cannot be written with it.
struct ColumnCase {
  std::string_view Type;
  std::string_view Literal;
  std::string_view Want;
  std::string_view WantText = {};  // when the text protocol delivers something else
};

// Every non-temporal type read as text; parseTime changes nothing for them.
TEST_F(Values, NonTemporalColumnsReadAsText) {
  // Each case becomes one column, at its own index in the list. Wants that hold a NUL byte need
  // the sv suffix, because a plain literal would end at the first NUL. The BLOB's want is split in
  // two so that the A is not taken as a further digit of \xff. BIT(12) b'101000000001' is 0xA01
  // and arrives as the two bytes 0a 01.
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
  // Both vectors keep the order of the cases, since the checks below match column i with cases[i].
  std::vector<std::string> types, literals;
  for (const auto& c : cases) {
    types.emplace_back(c.Type);
    literals.emplace_back(c.Literal);
  }
  // The checks below count on two rows in id order: the literals first, then a row in which every
  // one of these columns is NULL.
  const std::string select = makeColumnTable("v", types, literals);

  for (const Protocol& protocol : kProtocols) {
    for (const char* parseTime : {"True", "False"}) {
      const std::string params =
          std::string("charset=utf8mb4&parseTime=") + parseTime + "&loc=UTC" + protocol.Params;
      SCOPED_TRACE(params);
      auto handle = open(params);
      ASSERT_TRUE(handle);
      auto rows = readAll(*handle, "SELECT " + select + " FROM v ORDER BY id");
      // Both sizes are asserted, not just expected, because the loop indexes the rows and their
      // columns without further checks.
      ASSERT_EQ(rows.size(), 2u);
      ASSERT_EQ(rows[0].size(), std::size(cases));
      for (size_t i = 0; i < std::size(cases); ++i) {
        const ColumnCase& c = cases[i];
        // FLOAT 1234567 shows the choice: the protocol named text must give 1.23457e+06, any other
        // the stored 1.234567e+06. Making a string_view of the name compares its characters, not a
        // pointer.
        std::string_view want =
            std::string_view(protocol.Name) == "text" && !c.WantText.empty() ? c.WantText : c.Want;
        EXPECT_EQ(rows[0][i], std::string(want)) << c.Type << " " << c.Literal;
        // NULL must stay distinct from an empty value: the TEXT '' column gives an empty string in
        // the first row and no value in this one.
        EXPECT_EQ(rows[1][i], std::nullopt) << c.Type;
      }
    }
  }
}

// ReadAs picks the kind the column is read into. An error in Want holds only the cause; the test
// adds the column's index and name, so cases can be added or moved without editing the others.
struct KindCase {
  std::string_view Type;
  std::string_view Literal;
  Kind ReadAs;
  std::string_view Want;  // the value, NULL, or the cause of the scan error
};

// All cases are columns of a single row read in one walk, so a refused read must leave the row
// usable: the NULL refused at index 2 is followed by reads of all later columns.
TEST_F(Values, ReadKindsAndRefusals) {
  // A minus sign is a syntax error for uint64, not a range error, even though -5 is a sound
  // number.
  constexpr std::string_view kNotUint = "error: converting \"-5\" to uint64: invalid syntax";
  // A value is judged by its text form, which decides between the two refusals. DECIMAL(5,2) 4.2
  // arrives as 4.20 and DOUBLE 1e6 as 1e+06, so neither is integer syntax, while DOUBLE 42 arrives
  // as 42 and reads. Well-formed digits beyond the kind's limits, such as 2147483648 for int32,
  // are out of range instead.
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
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string sep = i == 0 ? "" : ", ";
    // The first case gives "c0 BIGINT UNSIGNED NULL". The name c plus the index is also what the
    // expected scan errors are built from.
    create += sep + "c" + std::to_string(i) + " " + std::string(cases[i].Type) + " NULL";
    insert += sep + std::string(cases[i].Literal);
    select += sep + "c" + std::to_string(i);
  }
  source().exec(create + ")");
  source().exec(insert + ")");

  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(tx) << tx.error().message();
    auto rows = tx->query("SELECT " + select + " FROM k", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next()) << rows->status().error().message();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const KindCase& c = cases[i];
      std::string want(c.Want);
      // The seven characters of "error: " are cut off and put back before the column's place. At
      // index 2 the want becomes: error: sql: Scan error on column index 2, name "c2": converting
      // NULL to uint64 is unsupported.
      if (want.starts_with("error: ")) {
        want = "error: sql: Scan error on column index " + std::to_string(i) + ", name \"c" +
               std::to_string(i) + "\": " + want.substr(7);
      }
      EXPECT_EQ(readAs(*rows, i, c.ReadAs), want) << c.Type << " " << c.Literal;
    }
    // The refused reads above do not count as a failure of the walk: it ends after its one row
    // with a good status.
    EXPECT_FALSE(rows->next());
    EXPECT_TRUE(rows->status());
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
    // One column is selected twice, under an alias holding a double quote and a backslash and
    // under its own name, so the error must take the name from the result and not from the table.
    auto rows = tx->query("SELECT id AS `a \"b\\c`, id FROM n", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next());
    // Inside the quoted name the double quote and the backslash each get a backslash before them;
    // the C++ literal escapes those once more.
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

// The server builds the values with REPEAT, which keeps the statement small, and the test builds
// the same bytes for comparison. REPEAT and CONCAT give NULL for results above max_allowed_packet,
// so the server's limit has to exceed 20 MiB.
TEST_F(Values, LargeValuesReadWhole) {
  constexpr size_t kMiB = size_t{1024} * 1024;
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
  std::string a1;
  for (size_t i = 0; i < 1310720; ++i) a1 += "0123456789abcdef";
  a1 += "END";
  // 1310720 pieces of 16 bytes are 20971520 bytes, and END adds 3. That is more than the 16777215
  // bytes one protocol packet can carry, so this row has to be put together from several packets.
  ASSERT_EQ(a1.size(), 20 * kMiB + 3);
  std::string b2;
  for (size_t i = 0; i < 582542; ++i) b2 += "bcdefghij";
  std::string c2;
  for (size_t i = 0; i < 24576; ++i) c2 += pattern(256, 0);
  // Large, short, empty and NULL values stand side by side, so a wrong length in one column would
  // also shift the ones after it.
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
        // Asserted before the comparison, which dereferences both cells: a NULL on one side only
        // must stop the test here.
        ASSERT_EQ(rows[r][col].has_value(), want[r][col].has_value()) << r << "," << col;
        if (want[r][col]) {
          EXPECT_TRUE(sameBytes(*rows[r][col], *want[r][col])) << "row " << r << " column " << col;
        }
      }
    }
  }
}

// Needs MariaDB's sequence tables. The query has no ORDER BY, so the check counts on seq_1_to_N
// giving its numbers in rising order.
TEST_F(Values, ManyRowsWalkInOrder) {
  constexpr uint64_t kRows = 200000;
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    // The text's length runs from 0 to 299 and starts again: seq 299 gives 299 letters, seq 300 an
    // empty string. Lengths above 250 take a longer length prefix in the protocol, so both forms
    // occur again and again.
    auto rows =
        tx->query("SELECT seq, REPEAT('r', seq % 300) FROM seq_1_to_" + std::to_string(kRows), {});
    ASSERT_TRUE(rows) << rows.error().message();
    uint64_t seen = 0;
    bool same = true;
    while (rows->next()) {
      ++seen;
      values::UInt64 n;
      values::Text t;
      // One flag stands for all rows instead of an expectation per row. After the first mismatch
      // the reads are skipped, but the walk goes on, so the row count is still checked.
      same = same && rows->read(0, n) && rows->read(1, t) && n.Value == seen &&
             t.Value == std::string(seen % 300, 'r');
    }
    EXPECT_TRUE(rows->status());
    EXPECT_EQ(seen, kRows);
    EXPECT_TRUE(same);
    rows->close();
    (void)tx->rollback();
  }
}

// A result that fails after its first row: the walk ends and status() has the server's error.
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
    // The query itself must succeed, since the error arises only while rows are being produced:
    // for a.seq = 1 the sub-query finds 1, for a.seq = 2 it finds 1 and 2.
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> seen;
    while (rows->next()) seen.push_back(readAs(*rows, 1, Kind::Text));
    EXPECT_EQ(seen, std::vector<std::string>{"1"});
    ASSERT_FALSE(rows->status());
    EXPECT_EQ(rows->status().error().message(),
              "Error 1242 (21000): Subquery returns more than 1 row");
    // Asking again after the failure must give no row either.
    EXPECT_FALSE(rows->next());
    rows->close();
  }
}

TEST_F(Values, WalkEndingOnKilledConnectionReportsIt) {
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    // The id is read before the transaction begins, so the test relies on the handle using the
    // same connection for both; otherwise the KILL would miss the walk.
    auto id = readAll(*handle, "SELECT CONNECTION_ID()");
    ASSERT_EQ(id.size(), 1u);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    // Five million rows of over 200 bytes come to about 1 GB, far more than socket buffers hold,
    // so the server is still sending when the KILL arrives.
    auto rows = tx->query("SELECT seq, REPEAT('k', 200) FROM seq_1_to_5000000", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next());
    // Sent over the fixture's own connection, as the handle's is busy with the unfinished result.
    source().exec("KILL " + *id[0][0]);
    // What the socket already holds still arrives; the walk then ends on the failure.
    uint64_t seen = 1;
    while (rows->next()) ++seen;
    // Reaching the full count would mean the KILL came too late to interrupt anything.
    EXPECT_LT(seen, 5000000u);
    ASSERT_FALSE(rows->status());
    EXPECT_EQ(rows->status().error().message(), "Lost connection to server during query");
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
      // After one row is read, 99999 are still due. The connection cannot take another statement
      // until they are read or discarded, which close() has to see to.
      auto rows = tx->query("SELECT seq, REPEAT('c', 1000) FROM seq_1_to_100000", {});
      ASSERT_TRUE(rows) << rows.error().message();
      ASSERT_TRUE(rows->next());
      rows->close();
      // A closed walk gives no more rows, yet stopping early is no error, so the status stays
      // good.
      EXPECT_FALSE(rows->next());
      EXPECT_TRUE(rows->status());
    }
    {
      // Destroyed in mid-walk without close().
      auto rows = tx->query("SELECT seq FROM seq_1_to_100000", {});
      ASSERT_TRUE(rows) << rows.error().message();
      ASSERT_TRUE(rows->next());
    }
    // Reading exactly this value shows that no leftover row of the two abandoned results is taken
    // for the answer.
    auto rows = tx->query("SELECT 'after'", {});
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_TRUE(rows->next());
    EXPECT_EQ(readAs(*rows, 0, Kind::Text), "after");
    rows->close();
    // The rollback's result is checked here because it is one more statement that the connection
    // must still accept.
    EXPECT_TRUE(tx->rollback());
  }
}

}  // namespace
}  // namespace testsupport
