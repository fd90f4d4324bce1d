// Bound values through db::Handle: each kind binds and reads back unchanged,
// a prepared insert sends each row from reused buffers, and failing
// statements report the server's error.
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

// One row for table b, its members in the order of the columns u, i, t, s, nt, n. The views own
// nothing and point at string literals, which live as long as the program. An optional without a
// value stands for NULL, so an empty NText and a missing one are different cases.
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
    source().exec("TRUNCATE TABLE b");
    auto handle = open(std::string("charset=utf8mb4&parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    {
      auto tx = handle->begin();
      ASSERT_TRUE(tx) << tx.error().message();
      auto stmt = tx->prepare("INSERT INTO b (u, i, t, s, nt, n) VALUES (?, ?, ?, ?, ?, ?)");
      ASSERT_TRUE(stmt) << stmt.error().message();
      for (const BoundRow& c : cases) {
        values::NullableText nt{std::string(c.NText.value_or("")), c.NText.has_value()};
        values::NullableInt32 n{c.N.value_or(0), c.N.has_value()};
        values::Text blob{std::string(c.Blob)};
        const values::Param params[] = {values::Param::of(values::UInt64{c.U}),
                                        values::Param::of(values::Int64{c.I}),
                                        values::Param::of(blob),
                                        values::Param::of(c.Str),
                                        values::Param::of(nt),
                                        values::Param::of(n)};
        auto r = stmt->execute(params);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(r->RowsAffected, 1);
      }
      stmt->close();
      ASSERT_TRUE(tx->commit());
    }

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
    EXPECT_EQ(source().rows("SELECT u, i, HEX(t), HEX(s), HEX(nt), n FROM b ORDER BY id"), want);

    // And back through the handle, each column in the kind it was bound in.
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    auto rows = tx->query("SELECT u, i, t, s, nt, n FROM b ORDER BY id", {});
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<Row> read;
    const Kind kinds[] = {Kind::UInt64, Kind::Int64,        Kind::Text,
                          Kind::Text,   Kind::NullableText, Kind::NullableInt32};
    while (rows->next()) {
      Row r;
      for (size_t i = 0; i < std::size(kinds); ++i) {
        std::string v = readAs(*rows, i, kinds[i]);
        r.push_back(v == kNull ? std::nullopt : std::optional(v));
      }
      read.push_back(std::move(r));
    }
    EXPECT_TRUE(rows->status());
    rows->close();
    (void)tx->rollback();
    EXPECT_EQ(read, wantRead);
  }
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
    // Declared outside the loop so that the statement meets the same object on each execute, with
    // its contents and Valid flag changed in between.
    values::NullableText t;  // one buffer for every row
    std::vector<Row> want;
    struct Step {
      std::optional<std::string> T;
      values::Param X;
      std::optional<std::string> WantX;
    };
    const std::string grown = pattern(300000, 3);
    // Each step follows one that would leave something stale behind. After "first", a kept length
    // of 5 would send bytes past the end of "2nd"; after the unsigned maximum, a kept unsigned
    // flag would turn -7 into 18446744073709551609. The NULL after that must not send the old
    // values, and the empty text after the grown one must be neither NULL nor 300000 bytes long.
    const Step steps[] = {
        {std::nullopt, values::Param::null(), std::nullopt},  // first row all NULL
        {"first", values::Param::of(uint64_t{18446744073709551615ULL}), "18446744073709551615"},
        {"2nd", values::Param::of(values::Int64{-7}), "-7"},  // same buffer, shorter, signed now
        {std::nullopt, values::Param::null(), std::nullopt},
        {grown, values::Param::of("text"sv), "text"},  // the buffer moves as it grows
        {"", values::Param::of(uint64_t{5}), "5"},
        {"last", values::Param::null(), std::nullopt},
    };
    for (const Step& step : steps) {
      t.Valid = step.T.has_value();
      t.Value = step.T.value_or("");
      const values::Param params[] = {values::Param::of(t), step.X};
      auto r = stmt->execute(params);
      ASSERT_TRUE(r) << r.error().message();
      want.push_back({step.T ? std::optional(hex(*step.T)) : std::nullopt, step.WantX});
    }
    ASSERT_TRUE(tx->commit());
    // Column x is a VARCHAR, so the server stores a bound number as its decimal text, and a wrong
    // sign or type shows up as different characters.
    EXPECT_EQ(source().rows("SELECT HEX(t), x FROM r ORDER BY id"), want);
  }
}

// A UInt64 placeholder keeps all 64 bits in a condition, too.
TEST_F(Values, UnsignedPlaceholderSelectsRow) {
  source().exec("CREATE TABLE p (u BIGINT UNSIGNED NOT NULL, v VARCHAR(10) NOT NULL)");
  // The upper two values are the largest unsigned and the largest signed 64-bit numbers. Sent as
  // signed, the first would become -1 and match no row; passed through a double, the second would
  // round up to 9223372036854775808 and miss its row.
  source().exec(
      "INSERT INTO p VALUES (18446744073709551615, 'max'), (9223372036854775807, 'half'), "
      "(1, 'one')");
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    for (auto [value, want] :
         {std::pair<uint64_t, const char*>{UINT64_MAX, "max"}, {INT64_MAX, "half"}, {1, "one"}}) {
      const values::Param params[] = {values::Param::of(value)};
      EXPECT_EQ(readAll(*handle, "SELECT v FROM p WHERE u = ?", params),
                (std::vector<Cells>{{want}}));
    }
    const values::Param none[] = {values::Param::of(values::UInt64{0})};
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
    const values::Text empty;
    const values::NullableText emptyValid{"", true};
    const values::NullableText null;
    // A default string_view has a null data pointer besides its zero length, so row 1 would be
    // stored as NULL if the pointer decided. Row 4 is a default NullableText, which has to count
    // as not valid for the expected NULL to appear.
    const values::Param rows[][2] = {
        {values::Param::of(uint64_t{1}), values::Param::of(std::string_view())},
        {values::Param::of(uint64_t{2}), values::Param::of(empty)},
        {values::Param::of(uint64_t{3}), values::Param::of(emptyValid)},
        {values::Param::of(uint64_t{4}), values::Param::of(null)},
    };
    for (const auto& params : rows) {
      auto r = tx->exec("INSERT INTO e VALUES (?, ?)", params);
      ASSERT_TRUE(r) << r.error().message();
    }
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(source().rows("SELECT id, v FROM e ORDER BY id"),
              (std::vector<Row>{{"1", ""}, {"2", ""}, {"3", ""}, {"4", std::nullopt}}));
  }
}

// The value is 20971521 bytes, more than the 16777215 that one MySQL protocol packet carries, so
// it has to be split on the way out and joined again on the way back. The server's
// max_allowed_packet must leave room for it, and for the escapes added when the value is written
// into the statement text.
TEST_F(Values, LargeValueBindsWhole) {
  source().exec("CREATE TABLE bigw (id INT PRIMARY KEY, a LONGBLOB NOT NULL)");
  const std::string value = pattern(20 * 1024 * 1024 + 1, 3);  // quotes, backslashes and NULs
  // Counts on across the protocols: the table is not emptied between rounds, so each round needs a
  // fresh primary key and reads back only its own row.
  uint64_t id = 0;
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("charset=utf8mb4&parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    const values::Param params[] = {values::Param::of(++id), values::Param::of(value)};
    auto r = tx->exec("INSERT INTO bigw VALUES (?, ?)", params);
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(tx->commit());
    auto stored = source().value("SELECT a FROM bigw WHERE id = " + std::to_string(id));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(sameBytes(*stored, value));
  }
}

// All the failures happen in one transaction, so each also shows that the connection still works
// after the error before it. None of them changes the table, which is why it is filled once and
// every protocol finds the single row 1.
TEST_F(Values, FailingStatementsReportServerError) {
  source().exec("CREATE TABLE f (id INT PRIMARY KEY)");
  source().exec("INSERT INTO f VALUES (1)");
  const std::string missing = "Error 1146 (42S02): Table '" + Database + ".nope' doesn't exist";
  for (const Protocol& protocol : kProtocols) {
    SCOPED_TRACE(protocol.Name);
    auto handle = open(std::string("parseTime=True&loc=UTC") + protocol.Params);
    ASSERT_TRUE(handle);
    auto tx = handle->begin();
    ASSERT_TRUE(tx);
    const values::Param one[] = {values::Param::of(uint64_t{1})};
    auto rows = tx->query("SELECT id FROM nope WHERE id = ?", one);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message(), missing);
    auto dup = tx->exec("INSERT INTO f VALUES (?)", one);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().message(), "Error 1062 (23000): Duplicate entry '1' for key 'PRIMARY'");
    auto syntax = tx->exec("INSRT INTO f VALUES (?)", one);
    ASSERT_FALSE(syntax);
    EXPECT_TRUE(
        syntax.error().message().starts_with("Error 1064 (42000): You have an error in "
                                             "your SQL syntax"))
        << syntax.error().message();
    // One value too many for the single placeholder. The first value is already in the table, so a
    // call that dropped the surplus and went ahead would report the duplicate key error 1062
    // instead of the count message.
    const values::Param two[] = {values::Param::of(uint64_t{1}), values::Param::of(uint64_t{2})};
    auto count = tx->exec("INSERT INTO f VALUES (?)", two);
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "sql: expected 1 arguments, got 2");
    (void)tx->rollback();
  }
}

}  // namespace
}  // namespace testsupport
