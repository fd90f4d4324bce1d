/*
 * Checks decimal parsing and the digit loop beneath it against tables of texts, with the text of a
 * failing row shown in its trace. Parse results become strings, so one column can hold either a
 * value or the kind of fault, and each text is parsed into three integer types. The digit loop is
 * then run directly, first with a fresh accumulator per row, then with one carried across calls.
 */
#include "support/integers.h"

#include <gtest/gtest.h>

#include <string>

namespace support {
namespace {

// The outcome as a text: the value, or "syntax" or "range".
template <class T>
std::string outcome(std::string_view text, bool allowSign) {
  auto value = parseDecimal<T>(text, allowSign);
  if (!value) return value.error() == IntegerFault::Range ? "range" : "syntax";
  // Printing normalises the number, so "007" compares as "7" and "-0" as "0".
  return std::to_string(*value);
}

TEST(ParseDecimal, ReadsTheWholeTextIntoTheRangeOfItsType) {
  struct Case {
    std::string_view Text;
    std::string Unsigned64;  // unsigned, no sign
    std::string Signed64;    // signed, with a sign
    std::string Signed32;
  };
  // A negative limit is one larger than the positive: for 32 bits, magnitude 2147483648 fits after
  // "-" but is out of range without it. In the last row the loop overflows yet reads on to the
  // "x", so 23 of 24 characters make it a syntax fault.
  const Case cases[] = {
      {"0", "0", "0", "0"},
      {"007", "7", "7", "7"},
      {"+12", "syntax", "12", "12"},
      {"-12", "syntax", "-12", "-12"},
      {"-0", "syntax", "0", "0"},
      // The bounds of each type, and one past them.
      {"2147483647", "2147483647", "2147483647", "2147483647"},
      {"2147483648", "2147483648", "2147483648", "range"},
      {"-2147483648", "syntax", "-2147483648", "-2147483648"},
      {"-2147483649", "syntax", "-2147483649", "range"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807", "range"},
      {"9223372036854775808", "9223372036854775808", "range", "range"},
      {"-9223372036854775808", "syntax", "-9223372036854775808", "range"},
      {"-9223372036854775809", "syntax", "range", "range"},
      {"18446744073709551615", "18446744073709551615", "range", "range"},
      {"18446744073709551616", "range", "range", "range"},
      {"99999999999999999999999", "range", "range", "range"},
      // Not of the form, however many digits come first.
      {"", "syntax", "syntax", "syntax"},
      {"+", "syntax", "syntax", "syntax"},
      {"-", "syntax", "syntax", "syntax"},
      {"+-1", "syntax", "syntax", "syntax"},
      {" 1", "syntax", "syntax", "syntax"},
      {"1 ", "syntax", "syntax", "syntax"},
      {"1.0", "syntax", "syntax", "syntax"},
      {"1_000", "syntax", "syntax", "syntax"},
      {"0x10", "syntax", "syntax", "syntax"},
      {"99999999999999999999999x", "syntax", "syntax", "syntax"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    EXPECT_EQ(outcome<uint64_t>(c.Text, false), c.Unsigned64);
    EXPECT_EQ(outcome<int64_t>(c.Text, true), c.Signed64);
    EXPECT_EQ(outcome<int32_t>(c.Text, true), c.Signed32);
  }
}

TEST(ReadDigitRun, StopsAtTheFirstCharacterThatIsNoDigitOfTheBase) {
  struct Case {
    std::string_view Text;
    unsigned Base;
    size_t Read;
    std::string Value;  // or "overflow"
  };
  const Case cases[] = {
      {"", 10, 0, "0"},
      {"x", 10, 0, "0"},
      {"123abc", 10, 3, "123"},
      {"9a", 10, 1, "9"},
      {"ffFF_1", 16, 4, "65535"},
      {"fg", 16, 1, "15"},
      {"778", 8, 2, "63"},
      {"1012", 2, 3, "5"},
      {"ffffffffffffffff", 16, 16, "18446744073709551615"},
      // Past 64 bits the run is still read to its end.
      {"1ffffffffffffffff;", 16, 17, "overflow"},
      {"184467440737095516150", 10, 21, "overflow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    // Fresh for each row, since the loop appends to whatever the accumulator holds.
    Magnitude m;
    EXPECT_EQ(readDigitRun(c.Text, c.Base, m), c.Read);
    EXPECT_EQ(m.Overflow ? "overflow" : std::to_string(m.Value), c.Value);
  }

  // A run continues the digits already held, and an overflow stays.
  Magnitude m;
  // 12 is carried on as 12 * 10 + 3 = 123, then 123 * 10 + 4 = 1234.
  readDigitRun("12", 10, m);
  readDigitRun("34", 10, m);
  EXPECT_EQ(m.Value, 1234u);
  readDigitRun("99999999999999999999", 10, m);
  // An empty run reads nothing and must not clear the flag, which integerValue checks before it
  // looks at the value.
  readDigitRun("", 10, m);
  EXPECT_TRUE(m.Overflow);
  EXPECT_FALSE(integerValue<uint64_t>(m, false));
}

}  // namespace
}  // namespace support
