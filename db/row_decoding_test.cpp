/*
 * These tests give textCell a cell's text and a column description, then check either the exact
 * error message or the Kind and value of the Cell it fills. No server is needed. The accepted
 * values share one Cell, so each call has to set its Kind anew.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "internal/rows_impl.h"

namespace db {
namespace {

ColumnInfo column(enum_field_types type, bool isUnsigned = false) {
  return {"c", type, isUnsigned, 0};
}

// A text row's cell is refused unless the whole text is the column type's form: a server
// sends clean text, so trailing bytes mean the row is not what the column says.
TEST(TextCell, RefusesTextThatIsNotWhollyTheColumnTypesForm) {
  struct Case {
    enum_field_types Type;
    bool IsUnsigned;
    std::string Text;
    std::string Message;
  };
  // The NUL case passes length 2 because a plain literal would end at the NUL.
  // 18446744073709551616 is UINT64_MAX plus one: its form is right, so it gets the range message
  // and not the syntax one.
  const Case cases[] = {
      {MYSQL_TYPE_FLOAT, false, "1.5x", "invalid float value \"1.5x\""},
      {MYSQL_TYPE_FLOAT, false, "2.5 ", "invalid float value \"2.5 \""},
      {MYSQL_TYPE_DOUBLE, false, "1e5e", "invalid double value \"1e5e\""},
      {MYSQL_TYPE_DOUBLE, false, "12abc", "invalid double value \"12abc\""},
      {MYSQL_TYPE_DOUBLE, false, std::string("7\0", 2), "invalid double value \"7\\x00\""},
      {MYSQL_TYPE_DOUBLE, false, "", "invalid double value \"\""},
      {MYSQL_TYPE_LONGLONG, false, "12 ", "converting \"12 \" to int64: invalid syntax"},
      {MYSQL_TYPE_LONG, true, "-1", "converting \"-1\" to uint64: invalid syntax"},
      {MYSQL_TYPE_LONGLONG, true, "18446744073709551616",
       "converting \"18446744073709551616\" to uint64: value out of range"},
      {MYSQL_TYPE_DATETIME, false, "2024-07-01 12:00:00x",
       "invalid time value \"2024-07-01 12:00:00x\""},
  };
  for (const Case& c : cases) {
    Cell cell;
    // parseTime is true so that the DATETIME case is parsed at all; with false its text would be
    // kept as bytes and accepted.
    auto st = textCell(c.Text, column(c.Type, c.IsUnsigned), true, cell);
    ASSERT_FALSE(st) << c.Text;
    EXPECT_EQ(st.error().message(), c.Message);
  }
}

TEST(TextCell, ReadsTheServersTextIntoTheBinaryProtocolsKinds) {
  Cell cell;
  ASSERT_TRUE(textCell("-9223372036854775808", column(MYSQL_TYPE_LONGLONG), false, cell));
  EXPECT_EQ(cell.Kind, Cell::Type::Signed);
  EXPECT_EQ(cell.Signed, INT64_MIN);
  ASSERT_TRUE(textCell("18446744073709551615", column(MYSQL_TYPE_LONGLONG, true), false, cell));
  EXPECT_EQ(cell.Kind, Cell::Type::Unsigned);
  EXPECT_EQ(cell.Unsigned, UINT64_MAX);
  ASSERT_TRUE(textCell("3.40282e38", column(MYSQL_TYPE_FLOAT), false, cell));
  EXPECT_EQ(cell.Kind, Cell::Type::Float);
  EXPECT_EQ(cell.Float, 3.40282e38f);
  ASSERT_TRUE(textCell("-1.5e-7", column(MYSQL_TYPE_DOUBLE), false, cell));
  EXPECT_EQ(cell.Kind, Cell::Type::Double);
  EXPECT_EQ(cell.Double, -1.5e-7);
  ASSERT_TRUE(textCell("2024-07-01 12:00:00.25", column(MYSQL_TYPE_DATETIME), true, cell));
  EXPECT_EQ(cell.Kind, Cell::Type::Time);
  EXPECT_EQ(cell.Wall.Year, 2024);
  EXPECT_EQ(cell.Wall.Second, 0);
  // The fraction is scaled to six digits, so ".25" is 250000 microseconds and not 25.
  EXPECT_EQ(cell.Wall.Micros, 250000u);
  // Without parseTime a date-time stays the server's text.
  ASSERT_TRUE(textCell("2024-07-01 12:00:00x", column(MYSQL_TYPE_DATETIME), false, cell));
  // The trailing x proves that nothing was parsed, since the same form is refused when parseTime
  // is on.
  EXPECT_EQ(cell.Kind, Cell::Type::Bytes);
  EXPECT_EQ(cell.Bytes, "2024-07-01 12:00:00x");
}

}  // namespace
}  // namespace db
