// The "YYYY-MM-DD HH:MM:SS" text of a calendar date and a time of day, as the
// log's prefix (with '/' between the date's fields), the rewritten date-time
// values and the server's DATETIME texts write it. Written by hand into the
// caller's buffer: the signal handler's last line and the per-row rewriting
// may not allocate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/digits.h"

namespace support {

struct DateTimeFields {
  uint32_t Year;
  uint32_t Month;
  uint32_t Day;
  uint32_t Hour;
  uint32_t Minute;
  uint32_t Second;
};

// What writeDate and writeDateTime write at most: six fields of ten digits and
// their five separators. Fields in range (years up to 9999) take 10 and 19.
constexpr size_t kMaxDateTimeText = 65;

// Writes `value` zero-padded to `width` digits, or with all of its digits when
// it has more; returns the end.
constexpr char* writeDigitsAtLeast(char* p, uint64_t value, int width) {
  uint64_t limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  if (value < limit) return writeDigits(p, value, width);
  int digits = 1;
  for (uint64_t v = value; v >= 10; v /= 10) ++digits;
  return writeDigits(p, value, digits);
}

// Writes "YYYY-MM-DD" at `p`, `separator` between the fields; returns the end.
constexpr char* writeDate(char* p, const DateTimeFields& t, char separator = '-') {
  p = writeDigitsAtLeast(p, t.Year, 4);
  *p++ = separator;
  p = writeDigitsAtLeast(p, t.Month, 2);
  *p++ = separator;
  return writeDigitsAtLeast(p, t.Day, 2);
}

// Writes "YYYY-MM-DD HH:MM:SS" at `p`, `dateSeparator` between the date's
// fields; returns the end.
constexpr char* writeDateTime(char* p, const DateTimeFields& t, char dateSeparator = '-') {
  p = writeDate(p, t, dateSeparator);
  *p++ = ' ';
  p = writeDigitsAtLeast(p, t.Hour, 2);
  *p++ = ':';
  p = writeDigitsAtLeast(p, t.Minute, 2);
  *p++ = ':';
  return writeDigitsAtLeast(p, t.Second, 2);
}

}  // namespace support
