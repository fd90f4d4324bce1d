/*
 * Turns date-times between wall-clock fields, UTC seconds and text. Server fields go through
 * makeTimeValue, which counts days, asks the Location for the instant and then for the offset
 * there; localTimeOf undoes this for appendRfc3339, formatTimeValueInto and keepsWallTime. RFC
 * 3339 text takes another path: parseRfc3339 only checks it and formatTimestampInto copies its
 * digits, so its offset is never applied. formatTimeValueInto skips that text but has to agree
 * with it, so a change to what parseRfc3339 accepts must be matched there.
 */
#include "values/time_value.h"

#include <algorithm>
#include <string>

#include "support/date_time_text.h"
#include "support/digits.h"

namespace values {

using support::isDigit;
using support::readDigits;
using support::writeDigits;

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// 0001-01-01T00:00:00Z, what an all-zero date-time becomes.
constexpr int64_t kZeroTimeSeconds = -62135596800;

// C++ division rounds toward zero; this rounds down, so instants before 1970 land on the right
// day. For -1 second, floorDiv by 86400 gives day -1 and floorMod gives second 86399.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date with month 1..12 and
// any day count (day 0 is the day before the first).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March, so a leap day is the last day of its year and shifts no month
  // after it.
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  // Days from 1 March to the first of the month: March 0, April 31, May 61. The day itself is
  // added only at the end, which is why day 0 or 31 of a short month simply counts on.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01. For
  // 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 + 135080 - 719468 gives 0.
  return era * 146097 + dayOfEra - 719468 + (day - 1);
}

struct CivilDate {
  int64_t Year;
  int Month;
  int Day;
};

CivilDate civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days before dividing by 365, else the last day of a leap year would fall
  // into the next year. The last day of an era, 146096, gives 145999 / 365 = 399, not 400.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverts the month formula of daysFromCivil, with 0 for March; 10 and 11 are January and
  // February, which belong to the next calendar year.
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

int digitCount(uint64_t value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

}  // namespace

TimeValue zeroTime() { return TimeValue{kZeroTimeSeconds, 0, 0}; }

TimeValue makeTimeValue(const Location& location, int year, int month, int day, int hour,
                        int minute, int second, uint32_t micros) {
  // Counted from 0 so that whole years can be split off: month 0 gives -1, which is month 12 of
  // the year before, and month 13 gives month 1 of the year after.
  const int64_t monthIndex = int64_t{month} - 1;
  const int64_t days =
      daysFromCivil(year + floorDiv(monthIndex, 12), floorMod(monthIndex, 12) + 1, day);
  const int64_t localSeconds = days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 +
                               second + micros / 1000000;
  // The offset is looked up at the resulting instant, not at the wall time. In Berlin's spring gap
  // 02:30 becomes 01:30 UTC by the winter offset, and the offset there is +02:00, so the value
  // reads 03:30.
  const int64_t utcSeconds = location.toUtc(localSeconds);
  return TimeValue{utcSeconds, micros % 1000000, location.offsetAt(utcSeconds)};
}

TimeValue makeTimeValue(const Location& location, const WallTime& w) {
  if (w.Year == 0 && w.Month == 0 && w.Day == 0 && w.Hour == 0 && w.Minute == 0 && w.Second == 0 &&
      w.Micros == 0) {
    // Without this case, month 0 and day 0 would roll back to 30 November of year -1. The zone
    // plays no part.
    return zeroTime();
  }
  return makeTimeValue(location, w.Year, w.Month, w.Day, w.Hour, w.Minute, w.Second, w.Micros);
}

namespace {

// The wall-clock date and time of a value in its own offset.
struct LocalTime {
  CivilDate Date;
  int64_t SecondOfDay;
  uint32_t Micros;
};

LocalTime localTimeOf(const TimeValue& value) {
  // Micros of a second or more carry over: 2500000 adds 2 seconds and leaves 500000.
  const int64_t local = value.UtcSeconds + value.OffsetSeconds + value.Micros / 1000000;
  return {civilFromDays(floorDiv(local, kSecondsPerDay)), floorMod(local, kSecondsPerDay),
          value.Micros % 1000000};
}

}  // namespace

void appendRfc3339(std::string& out, const TimeValue& value) {
  const LocalTime localTime = localTimeOf(value);
  const CivilDate& date = localTime.Date;
  const int64_t secondOfDay = localTime.SecondOfDay;
  const uint32_t micros = localTime.Micros;

  char buf[64];
  char* p = buf;
  if (date.Year < 0) *p++ = '-';
  const uint64_t year = static_cast<uint64_t>(date.Year < 0 ? -date.Year : date.Year);
  p = writeDigits(p, year, std::max(4, digitCount(year)));
  *p++ = '-';
  p = writeDigits(p, date.Month, 2);
  *p++ = '-';
  p = writeDigits(p, date.Day, 2);
  *p++ = 'T';
  p = writeDigits(p, secondOfDay / 3600, 2);
  *p++ = ':';
  p = writeDigits(p, secondOfDay / 60 % 60, 2);
  *p++ = ':';
  p = writeDigits(p, secondOfDay % 60, 2);
  if (micros != 0) {
    *p++ = '.';
    // All six digits are written first to keep leading zeros; 120000 ends as .12. As micros is not
    // zero, the trimming stops before the point.
    p = writeDigits(p, micros, 6);
    while (p[-1] == '0') --p;
  }
  if (value.OffsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = value.OffsetSeconds < 0 ? '-' : '+';
    // Seconds of an offset are cut off, so -59 is written as -00:00.
    const int64_t minutes = std::abs(int64_t{value.OffsetSeconds}) / 60;
    p = writeDigits(p, minutes / 60 % 100, 2);
    *p++ = ':';
    p = writeDigits(p, minutes % 60, 2);
  }
  out.append(buf, p);
}

namespace {

// `month` must be 1 to 12, as it indexes the table; both callers test it first.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Returns true iff `text` is an accepted RFC 3339 date-time, setting
// `hourWidth` to the number of digits of its hour.
bool parseRfc3339(std::string_view text, size_t& hourWidth) {
  int year, month, day, hour, minute, second;
  // The order matters: each size test guards the index after it, and the month is checked before
  // daysInMonth uses it.
  if (!readDigits(text, 0, 4, year) || text.size() < 5 || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || month < 1 || month > 12 || text.size() < 8 ||
      text[7] != '-' || !readDigits(text, 8, 2, day) || day < 1 || day > daysInMonth(year, month) ||
      text.size() < 11 || text[10] != 'T') {
    return false;
  }
  // The hour may have one digit. With three, as in 007, the width is 2 and the missing colon
  // refuses the text.
  hourWidth = text.size() > 12 && isDigit(text[12]) ? 2 : 1;
  size_t pos = 11;
  if (!readDigits(text, pos, hourWidth, hour) || hour > 23) return false;
  pos += hourWidth;
  if (pos >= text.size() || text[pos] != ':' || !readDigits(text, pos + 1, 2, minute) ||
      minute > 59) {
    return false;
  }
  pos += 3;
  if (pos >= text.size() || text[pos] != ':' || !readDigits(text, pos + 1, 2, second) ||
      second > 59) {
    return false;
  }
  pos += 3;
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    const size_t start = ++pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    if (pos == start) return false;
  }
  if (pos >= text.size()) return false;
  if (text[pos] == 'Z') return pos + 1 == text.size();
  if (text[pos] != '+' && text[pos] != '-') return false;
  int zoneHours, zoneMinutes;
  // The offset must be exactly six characters and end the text; 24:60 is still accepted.
  return pos + 6 == text.size() && readDigits(text, pos + 1, 2, zoneHours) && zoneHours <= 24 &&
         text[pos + 3] == ':' && readDigits(text, pos + 4, 2, zoneMinutes) && zoneMinutes <= 60;
}

}  // namespace

void formatTimestampInto(std::string_view text, std::string& out) {
  size_t hourWidth = 0;
  if (!parseRfc3339(text, hourWidth)) {
    out.assign(text);
    return;
  }
  // Built aside first: `text` may point into `out`.
  char buf[19];
  std::copy_n(text.data(), 10, buf);
  buf[10] = ' ';
  // A one-digit hour gets its zero, so both branches fill the 19 characters.
  if (hourWidth == 1) {
    buf[11] = '0';
    std::copy_n(text.data() + 11, 7, buf + 12);
  } else {
    std::copy_n(text.data() + 11, 8, buf + 11);
  }
  out.assign(buf, sizeof buf);
}

namespace {

// Replaces `out` with the text of fields already in range (year 0 to 9999).
void assignDateTime(std::string& out, const support::DateTimeFields& fields) {
  out.resize(19);  // a no-op for the buffer of the last value, which had the same length
  support::writeDateTime(out.data(), fields);
}

}  // namespace

bool formatTimeValueInto(const TimeValue& value, std::string& out) {
  // The same wall time appendRfc3339 writes; its fraction and offset are what
  // formatTimestamp drops, so only the date and the time of day are needed.
  const LocalTime localTime = localTimeOf(value);
  const CivilDate& date = localTime.Date;
  // Tested before `out` is touched, so a refusal leaves it as it was.
  if (date.Year < 0 || date.Year > 9999) return false;
  const auto secondOfDay = static_cast<unsigned>(localTime.SecondOfDay);
  assignDateTime(out, {static_cast<uint32_t>(date.Year), static_cast<uint32_t>(date.Month),
                       static_cast<uint32_t>(date.Day), secondOfDay / 3600, secondOfDay / 60 % 60,
                       secondOfDay % 60});
  return true;
}

namespace {

bool isAllZero(const WallTime& w) {
  return w.Year == 0 && w.Month == 0 && w.Day == 0 && w.Hour == 0 && w.Minute == 0 &&
         w.Second == 0 && w.Micros == 0;
}

bool isRealDateTime(const WallTime& w) {
  return w.Year >= 0 && w.Year <= 9999 && w.Month >= 1 && w.Month <= 12 && w.Day >= 1 &&
         w.Day <= daysInMonth(w.Year, w.Month) && w.Hour >= 0 && w.Hour <= 23 && w.Minute >= 0 &&
         w.Minute <= 59 && w.Second >= 0 && w.Second <= 59 && w.Micros < 1000000;
}

}  // namespace

bool formatWallTimeInto(const Location& location, const WallTime& w, std::string& out) {
  // A date-time's digits carry no zone: they are written as the server sent them, so a time in
  // a gap of `location` or a day a relaxed server kept (2024-02-30, month 0) is not rolled over.
  const bool digitsFit = w.Year >= 0 && w.Year <= 9999 && w.Month >= 0 && w.Month <= 12 &&
                         w.Day >= 0 && w.Day <= 31 && w.Hour >= 0 && w.Hour <= 23 &&
                         w.Minute >= 0 && w.Minute <= 59 && w.Second >= 0 && w.Second <= 59 &&
                         w.Micros < 1000000;
  // A value with only micros set is not all zero and is written as 0000-00-00 00:00:00.
  if (digitsFit && !isAllZero(w)) {
    assignDateTime(out, {static_cast<uint32_t>(w.Year), static_cast<uint32_t>(w.Month),
                         static_cast<uint32_t>(w.Day), static_cast<uint32_t>(w.Hour),
                         static_cast<uint32_t>(w.Minute), static_cast<uint32_t>(w.Second)});
    return true;
  }
  // Fields that do not fit roll over, so hour 24 becomes 00:00:00 of the next day; all zero gives
  // 0001-01-01 00:00:00.
  return formatTimeValueInto(makeTimeValue(location, w), out);
}

bool keepsWallTime(const Location& location, const WallTime& w) {
  if (isAllZero(w)) return true;
  if (!isRealDateTime(w)) return false;
  // UTC has no gaps, so a real date needs no conversion.
  if (location.isUtc()) return true;
  // Converts there and back: a time in a gap returns changed, 02:30 as 03:30. Micros need no
  // comparison, being below 1000000 here and passed on as they are.
  const LocalTime local = localTimeOf(makeTimeValue(location, w));
  return local.Date.Year == w.Year && local.Date.Month == w.Month && local.Date.Day == w.Day &&
         local.SecondOfDay == int64_t{w.Hour} * 3600 + int64_t{w.Minute} * 60 + w.Second;
}

std::string formatTimestamp(std::string_view text) {
  std::string out;
  formatTimestampInto(text, out);
  return out;
}

}  // namespace values
