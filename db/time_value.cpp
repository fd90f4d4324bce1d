#include "db/time_value.h"

#include <date/tz.h>
#include <date/tz_private.h>

// ptz.h names hh_mm_ss where both date's and std::chrono's are in scope,
// which C++20 makes ambiguous; it is given date's under a name of its own.
namespace date {
template <class Duration>
using hh_mm_ss_of_ptz = hh_mm_ss<Duration>;
}
#define hh_mm_ss hh_mm_ss_of_ptz
#include <date/ptz.h>
#undef hh_mm_ss

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/date_time_text.h"
#include "support/digits.h"

namespace db {

using support::isDigit;
using support::readDigits;
using support::writeDigits;

namespace {

using std::chrono::seconds;

constexpr int64_t kSecondsPerDay = 86400;
// 0001-01-01T00:00:00Z, what an all-zero date-time becomes.
constexpr int64_t kZeroTimeSeconds = -62135596800;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

// Days since 1970-01-01 of a proleptic Gregorian date with month 1..12 and
// any day count (day 0 is the day before the first).
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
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
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  const int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

date::sys_seconds sysSeconds(int64_t s) { return date::sys_seconds(seconds(s)); }
int64_t count(date::sys_seconds t) { return t.time_since_epoch().count(); }
int32_t offsetOf(const date::sys_info& info) { return static_cast<int32_t>(info.offset.count()); }

constexpr std::string_view kZoneDir = "/usr/share/zoneinfo/";

// A zone file of the OS database that the library does not list (it leaves out
// Factory and the posix/ and right/ directories). Loaded once per name and kept
// for the whole run, as the library keeps the zones it lists.
const date::time_zone* zoneFile(std::string_view name) {
  static std::vector<std::unique_ptr<date::time_zone>> loaded;
  for (const auto& zone : loaded) {
    if (zone->name() == name) return zone.get();
  }
  // The library aborts on a file that is not a zone file, so only those are handed to it.
  const std::filesystem::path path = std::string(kZoneDir) + std::string(name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  std::ifstream in(path, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic) || std::string_view(magic, sizeof magic) != "TZif") {
    return nullptr;
  }
  auto zone = std::make_unique<date::time_zone>(std::string(name), date::detail::undocumented{});
  (void)zone->get_info(std::chrono::time_point_cast<seconds>(std::chrono::system_clock::now()));
  loaded.push_back(std::move(zone));
  return loaded.back().get();
}

// Looks a zone up without letting the library's exceptions out; nullptr when
// there is no such zone. Loading its transitions here means later look-ups
// read data already in memory.
const date::time_zone* findZone(std::string_view name) {
  try {
    const date::time_zone* zone = date::locate_zone(name);
    (void)zone->get_info(std::chrono::time_point_cast<seconds>(std::chrono::system_clock::now()));
    return zone;
  } catch (const std::exception&) {
  }
  try {
    return zoneFile(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// The zone of a TZ value that is a file name: relative to the database, or a
// path that leads into it (/etc/localtime mostly does).
const date::time_zone* zoneOfFile(std::string_view name) {
  if (!name.starts_with('/')) return findZone(name);
  std::error_code ec;
  const std::string path = std::filesystem::canonical(std::string(name), ec).string();
  if (ec || !path.starts_with(kZoneDir)) return nullptr;
  return findZone(std::string_view(path).substr(kZoneDir.size()));
}

// A POSIX rule such as "ABC-5:45" or "XYZ+3:30DEF+2:30,M3.2.0,M11.1.0", or
// nullptr. Daylight time named without its rule follows the US rule, as the C
// library's default rule (posixrules) has it.
std::shared_ptr<const Posix::time_zone> posixRule(std::string_view text) {
  std::vector<std::string> tries;
  if (text.find(',') == std::string_view::npos) {
    tries.push_back(std::string(text) + ",M3.2.0,M11.1.0");
  }
  tries.emplace_back(text);
  for (const std::string& rule : tries) {
    try {
      return std::make_shared<const Posix::time_zone>(rule);
    } catch (const std::exception&) {
    }
  }
  return nullptr;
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

support::Result<Location> Location::local() {
  // TZ wins over the system zone, as it does for the C library's local time:
  // a zone file when there is one of that name, else a POSIX rule, else UTC.
  if (const char* tz = std::getenv("TZ"); tz != nullptr) {
    std::string_view name(tz);
    if (name.starts_with(':')) name.remove_prefix(1);
    if (name.empty()) return Location(nullptr, "Local");  // an empty TZ means UTC
    if (const date::time_zone* zone = zoneOfFile(name)) return Location(zone, "Local");
    if (!name.starts_with('/')) return Location(posixRule(name), "Local");
  }
  try {
    const date::time_zone* zone = date::current_zone();
    if (findZone(zone->name()) != nullptr) return Location(zone, "Local");
  } catch (const std::exception&) {
  }
  // A machine without zone configuration keeps its clocks in UTC.
  return Location(nullptr, "Local");
}

support::Result<Location> Location::named(std::string_view name) {
  if (name == "UTC") return utc();
  const date::time_zone* zone = findZone(name);
  if (zone == nullptr) return support::Error("unknown time zone " + std::string(name));
  return Location(zone, std::string(name));
}

int32_t Location::offsetAt(int64_t utcSeconds) const {
  if (utcSeconds >= utcBegin_ && utcSeconds < utcEnd_) return utcOffset_;
  if (zone_ != nullptr) return offsetIn(*zone_, utcSeconds);
  if (rule_ != nullptr) return offsetIn(*rule_, utcSeconds);
  return 0;
}

template <class Zone>
int32_t Location::offsetIn(const Zone& zone, int64_t utcSeconds) const {
  try {
    const date::sys_info info = zone.get_info(sysSeconds(utcSeconds));
    utcBegin_ = count(info.begin);
    utcEnd_ = count(info.end);
    utcOffset_ = offsetOf(info);
    return utcOffset_;
  } catch (const std::exception&) {
    return 0;
  }
}

int64_t Location::toUtc(int64_t localSeconds) const {
  if (localSeconds >= localBegin_ && localSeconds < localEnd_) return localSeconds - localOffset_;
  if (zone_ != nullptr) return toUtcIn(*zone_, localSeconds);
  if (rule_ != nullptr) return toUtcIn(*rule_, localSeconds);
  return localSeconds;
}

template <class Zone>
int64_t Location::toUtcIn(const Zone& zone, int64_t localSeconds) const {
  try {
    const date::local_info info = zone.get_info(date::local_seconds(seconds(localSeconds)));
    // Both for a gap and for an overlap `first` is the range before the
    // change: its offset moves a gap's wall time past the gap and picks the
    // earlier of two instants.
    const int32_t offset = offsetOf(info.first);
    if (info.result == date::local_info::unique) {
      // Every wall time of this range up to its end takes its offset: a gap
      // after it borrows that offset, an overlap picks this earlier range.
      // At its start, wall times that the range before also covers belong
      // to that earlier range, so the window starts after them.
      const date::sys_info& range = info.first;
      const int32_t before = offsetOf(zone.get_info(range.begin - seconds(1)));
      localBegin_ = count(range.begin) + std::max(offset, before);
      localEnd_ = count(range.end) + offset;
      localOffset_ = offset;
    }
    return localSeconds - offset;
  } catch (const std::exception&) {
    return localSeconds;
  }
}

TimeValue zeroTime() { return TimeValue{kZeroTimeSeconds, 0, 0}; }

TimeValue makeTimeValue(const Location& location, int year, int month, int day, int hour,
                        int minute, int second, uint32_t micros) {
  const int64_t monthIndex = int64_t{month} - 1;
  const int64_t days =
      daysFromCivil(year + floorDiv(monthIndex, 12), floorMod(monthIndex, 12) + 1, day);
  const int64_t localSeconds = days * kSecondsPerDay + int64_t{hour} * 3600 + int64_t{minute} * 60 +
                               second + micros / 1000000;
  const int64_t utcSeconds = location.toUtc(localSeconds);
  return TimeValue{utcSeconds, micros % 1000000, location.offsetAt(utcSeconds)};
}

TimeValue makeTimeValue(const Location& location, const WallTime& w) {
  if (w.Year == 0 && w.Month == 0 && w.Day == 0 && w.Hour == 0 && w.Minute == 0 && w.Second == 0 &&
      w.Micros == 0) {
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
    p = writeDigits(p, micros, 6);
    while (p[-1] == '0') --p;
  }
  if (value.OffsetSeconds == 0) {
    *p++ = 'Z';
  } else {
    *p++ = value.OffsetSeconds < 0 ? '-' : '+';
    const int64_t minutes = std::abs(int64_t{value.OffsetSeconds}) / 60;
    p = writeDigits(p, minutes / 60 % 100, 2);
    *p++ = ':';
    p = writeDigits(p, minutes % 60, 2);
  }
  out.append(buf, p);
}

namespace {

template <class Float>
void appendFloatingText(std::string& out, Float value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Inf" : "+Inf";
    return;
  }
  // Scientific shortest gives the fewest significant digits that read back
  // at this width; they are then laid out plainly unless the exponent is far.
  char sci[64];
  const char* end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const std::string_view text(sci, static_cast<size_t>(end - sci));
  const size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent >= 6) {
    out += text;
    return;
  }

  std::string_view mantissa = text.substr(0, e);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  char digits[32];
  size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  const std::string_view all(digits, n);

  char buf[64];
  char* p = buf;
  if (negative) *p++ = '-';
  if (exponent < 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = -1; i > exponent; --i) *p++ = '0';
    p = std::copy(all.begin(), all.end(), p);
  } else {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    for (size_t i = 0; i < whole; ++i) *p++ = i < n ? all[i] : '0';
    if (n > whole) {
      *p++ = '.';
      p = std::copy(all.begin() + static_cast<std::ptrdiff_t>(whole), all.end(), p);
    }
  }
  out.append(buf, p);
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Returns true iff `text` is an accepted RFC 3339 date-time, setting
// `hourWidth` to the number of digits of its hour.
bool parseRfc3339(std::string_view text, size_t& hourWidth) {
  int year, month, day, hour, minute, second;
  if (!readDigits(text, 0, 4, year) || text.size() < 5 || text[4] != '-' ||
      !readDigits(text, 5, 2, month) || month < 1 || month > 12 || text.size() < 8 ||
      text[7] != '-' || !readDigits(text, 8, 2, day) || day < 1 || day > daysInMonth(year, month) ||
      text.size() < 11 || text[10] != 'T') {
    return false;
  }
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
  return pos + 6 == text.size() && readDigits(text, pos + 1, 2, zoneHours) && zoneHours <= 24 &&
         text[pos + 3] == ':' && readDigits(text, pos + 4, 2, zoneMinutes) && zoneMinutes <= 60;
}

}  // namespace

void appendDoubleText(std::string& out, double value) { appendFloatingText(out, value); }
void appendFloatText(std::string& out, float value) { appendFloatingText(out, value); }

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
  if (date.Year < 0 || date.Year > 9999) return false;
  const auto secondOfDay = static_cast<unsigned>(localTime.SecondOfDay);
  assignDateTime(out, {static_cast<uint32_t>(date.Year), static_cast<uint32_t>(date.Month),
                       static_cast<uint32_t>(date.Day), secondOfDay / 3600, secondOfDay / 60 % 60,
                       secondOfDay % 60});
  return true;
}

bool formatWallTimeInto(const Location& location, const WallTime& w, std::string& out) {
  if (location.isUtc() && w.Year >= 0 && w.Year <= 9999 && w.Month >= 1 && w.Month <= 12 &&
      w.Day >= 1 && w.Day <= daysInMonth(w.Year, w.Month) && w.Hour >= 0 && w.Hour <= 23 &&
      w.Minute >= 0 && w.Minute <= 59 && w.Second >= 0 && w.Second <= 59 && w.Micros < 1000000) {
    assignDateTime(out, {static_cast<uint32_t>(w.Year), static_cast<uint32_t>(w.Month),
                         static_cast<uint32_t>(w.Day), static_cast<uint32_t>(w.Hour),
                         static_cast<uint32_t>(w.Minute), static_cast<uint32_t>(w.Second)});
    return true;
  }
  return formatTimeValueInto(makeTimeValue(location, w), out);
}

std::string formatTimestamp(std::string_view text) {
  std::string out;
  formatTimestampInto(text, out);
  return out;
}

}  // namespace db
