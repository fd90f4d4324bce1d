/*
 * Checks how a status line is composed and cut to width, with no terminal involved: fields are
 * added, fit() writes them into a local buffer, and the text is compared whole.
 */
#include "terminal/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace terminal {
namespace {

using Place = StatusLine::Place;

// "  L T: a, b, c", dropped b (0), L (1), then a and c (2 each, the earlier first).
std::string fitted(size_t columns) {
  StatusLine line;
  line.setTitle("T");
  line.add(Place::Detail, 2).add("a");
  // Added second yet printed first: fit() places fields by kind, not by order of adding.
  line.add(Place::Lead, 1).add("L");
  line.add(Place::Detail, 0).add("b");
  line.add(Place::Detail, 2).add("c");
  char buffer[64];
  // Copied into a string because the view points into the local buffer.
  return std::string(line.fit(buffer, sizeof buffer, columns));
}

TEST(StatusLine, DropsWholeFieldsInTheirOrderUntilItFitsShortOfTheLastColumn) {
  struct Case {
    size_t Columns;
    std::string Want;
  };
  // The full line takes 14 characters, so it needs 15 columns; at 14 the limit is 13 and b goes,
  // leaving 11.
  const Case cases[] = {
      {0, "  L T: a, b, c"},
      {15, "  L T: a, b, c"},
      {14, "  L T: a, c"},
      {12, "  L T: a, c"},
      {11, "  T: a, c"},
      {10, "  T: a, c"},
      {9, "  T: c"},
      {7, "  T: c"},
      {6, "  T"},
      {4, "  T"},
      {3, ""},
      {1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Columns);
    EXPECT_EQ(fitted(c.Columns), c.Want);
  }
}

TEST(StatusLine, StaysWithinTheBufferAndTheFieldsCapacity) {
  StatusLine line;
  line.setTitle("title");
  line.add(Place::Detail, 0).add(std::string(100, 'x'));
  char small[8];
  // The title takes 7 of 8 bytes; the field would bring it to 49, so it is dropped whole.
  EXPECT_EQ(line.fit(small, sizeof small, 0), "  title");
  char buffer[128];
  EXPECT_EQ(line.fit(buffer, sizeof buffer, 0), "  title: " + std::string(40, 'x'));
  StatusLine numbers;
  numbers.setTitle("n");
  // The largest uint64_t has 20 digits, exactly filling addNumber's buffer.
  numbers.add(Place::Detail, 0).addNumber(18446744073709551615u).add(" ").addTwoDigits(7);
  EXPECT_EQ(numbers.fit(buffer, sizeof buffer, 0), "  n: 18446744073709551615 07");
}

}  // namespace
}  // namespace terminal
