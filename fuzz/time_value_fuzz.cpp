// Date-time values in a zone: makeTimeValue counts the wall time as the
// calendar does (fields out of range roll over), picks the instant the header
// promises (the earlier of two, past a gap by the offset before it) and the
// offset in force then; the RFC 3339 text, formatTimestamp of it and the direct
// writers agree where the value keeps its wall time, and the direct writer keeps
// the server's digits where it does not; a zone's remembered ranges never change
// an answer.
#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/bytes.h"
#include "fuzz/driver.h"
#include "values/time_value.h"

namespace {

using fuzz::require;
using std::chrono::seconds;

// Zones with the shapes that matter: none, whole hours both ways, 45 and 30 minute offsets,
// a half-hour daylight shift, daylight time below standard time, a skipped day, +14 hours,
// local mean times with seconds before standard time came.
constexpr const char* kZones[] = {"UTC",
                                  "Europe/Berlin",
                                  "America/New_York",
                                  "Asia/Kathmandu",
                                  "America/St_Johns",
                                  "Australia/Lord_Howe",
                                  "Europe/Dublin",
                                  "Pacific/Apia",
                                  "Pacific/Kiritimati",
                                  "Africa/Casablanca",
                                  "America/Santiago",
                                  "Antarctica/Troll"};

struct Zone {
  std::string Name;
  const date::time_zone* Reference;  // nullptr for UTC
};

const std::vector<Zone>& zones() {
  static const std::vector<Zone> all = [] {
    std::vector<Zone> z;
    for (const char* name : kZones) {
      z.push_back({name, std::string_view(name) == "UTC" ? nullptr : date::locate_zone(name)});
    }
    return z;
  }();
  return all;
}

int32_t referenceOffset(const date::time_zone* zone, int64_t utc) {
  if (zone == nullptr) return 0;
  return static_cast<int32_t>(zone->get_info(date::sys_seconds(seconds(utc))).offset.count());
}

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds of the wall time counted from 1970-01-01 00:00:00, by the calendar's own arithmetic.
int64_t localSecondsOf(const values::WallTime& w) {
  const int64_t monthIndex = int64_t{w.Month} - 1;
  const int64_t year = w.Year + floorDiv(monthIndex, 12);
  const auto month = static_cast<unsigned>(monthIndex - floorDiv(monthIndex, 12) * 12 + 1);
  const date::sys_days first =
      date::year_month_day(date::year(static_cast<int>(year)), date::month(month), date::day(1));
  const int64_t days = first.time_since_epoch().count() + w.Day - 1;
  return days * 86400 + int64_t{w.Hour} * 3600 + int64_t{w.Minute} * 60 + w.Second +
         w.Micros / 1000000;
}

struct Civil {
  int64_t Year;
  unsigned Month, Day;
  int64_t SecondOfDay;
};

Civil civilOf(int64_t local) {
  const int64_t days = floorDiv(local, 86400);
  const date::year_month_day ymd{date::sys_days(date::days(days))};
  return {int{ymd.year()}, unsigned{ymd.month()}, unsigned{ymd.day()}, local - days * 86400};
}

std::string rfc3339Of(const values::TimeValue& v) {
  std::string out;
  values::appendRfc3339(out, v);
  return out;
}

// The instant the header promises for `local`: the earliest instant whose wall time it is, or
// in a gap the wall time less the offset in force before the gap.
void checkInstant(const Zone& zone, int64_t local, const values::TimeValue& v,
                  std::string_view input) {
  if (zone.Reference == nullptr) {
    require(v.UtcSeconds == local && v.OffsetSeconds == 0, "UTC moved the wall time", input);
    return;
  }
  std::vector<int32_t> offsets;
  for (int64_t k = -8; k <= 8; ++k) {
    offsets.push_back(referenceOffset(zone.Reference, local + k * 3 * 3600));
  }
  std::optional<int64_t> earliest;
  for (int32_t o : offsets) {
    if (referenceOffset(zone.Reference, local - o) == o) {
      earliest = std::min(earliest.value_or(local - o), local - o);
    }
  }
  if (earliest) {
    require(v.UtcSeconds == *earliest, "not the earliest instant of the wall time", input);
    return;
  }
  const auto info = zone.Reference->get_info(date::sys_seconds(seconds(v.UtcSeconds)));
  const int64_t begin = info.begin.time_since_epoch().count();
  require(
      local - v.UtcSeconds == referenceOffset(zone.Reference, begin - 1) && v.UtcSeconds >= begin,
      "a wall time in a gap did not take the offset before it", input);
}

void checkTexts(const values::TimeValue& v, std::string_view input) {
  const std::string text = rfc3339Of(v);
  const Civil c = civilOf(v.UtcSeconds + v.OffsetSeconds);
  std::string want = c.Year < 0 ? fmt::format("-{:04}", -c.Year) : fmt::format("{:04}", c.Year);
  want += fmt::format("-{:02}-{:02}T{:02}:{:02}:{:02}", c.Month, c.Day, c.SecondOfDay / 3600,
                      c.SecondOfDay / 60 % 60, c.SecondOfDay % 60);
  if (v.Micros != 0) {
    std::string fraction = fmt::format("{:06}", v.Micros);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    want += "." + fraction;
  }
  // An offset is written in whole minutes; the seconds of a local mean time are left out.
  const int32_t minutes = std::abs(v.OffsetSeconds) / 60;
  want += v.OffsetSeconds == 0 ? "Z"
                               : fmt::format("{}{:02}:{:02}", v.OffsetSeconds < 0 ? '-' : '+',
                                             minutes / 60, minutes % 60);
  require(text == want, "RFC 3339 text differs from the value's wall time and offset", input);

  std::string direct = "untouched";
  const bool inRange = c.Year >= 0 && c.Year <= 9999;
  require(values::formatTimeValueInto(v, direct) == inRange,
          "formatTimeValueInto answers for the wrong years", input);
  const std::string viaText = values::formatTimestamp(text);
  if (inRange) {
    require(direct == viaText, "formatTimeValueInto differs from formatTimestamp of the text",
            input);
    require(viaText == want.substr(0, 10) + " " + want.substr(11, 8),
            "formatTimestamp of the text is not its wall time", input);
  } else {
    require(direct == "untouched", "formatTimeValueInto wrote a value it refused", input);
  }
}

}  // namespace

namespace {

// One wall time through `kept`, which has answered earlier wall times of the same input and
// so answers from the ranges it remembers, and through a zone that remembers none.
void checkWallTime(const Zone& zone, const values::Location& kept, const values::WallTime& w,
                   std::string_view data) {
  auto fresh = values::Location::named(zone.Name);
  require(fresh.has_value(), "zone vanished", data);
  const values::TimeValue v = values::makeTimeValue(*fresh, w);
  const values::TimeValue remembered = values::makeTimeValue(kept, w);
  require(remembered.UtcSeconds == v.UtcSeconds && remembered.OffsetSeconds == v.OffsetSeconds &&
              remembered.Micros == v.Micros,
          "a zone's remembered ranges changed the value", data);
  require(kept.offsetAt(v.UtcSeconds) == referenceOffset(zone.Reference, v.UtcSeconds) &&
              fresh->offsetAt(v.UtcSeconds) == referenceOffset(zone.Reference, v.UtcSeconds),
          "offsetAt differs from the zone database", data);

  const bool zero = w.Year == 0 && w.Month == 0 && w.Day == 0 && w.Hour == 0 && w.Minute == 0 &&
                    w.Second == 0 && w.Micros == 0;
  if (zero) {
    const values::TimeValue z = values::zeroTime();
    require(v.UtcSeconds == z.UtcSeconds && v.Micros == 0 && v.OffsetSeconds == 0,
            "all-zero fields are not the zero time", data);
    require(rfc3339Of(v) == "0001-01-01T00:00:00Z", "zero time text", data);
  } else {
    require(v.Micros == w.Micros % 1000000, "microseconds changed", data);
    require(v.OffsetSeconds == referenceOffset(zone.Reference, v.UtcSeconds),
            "offset is not the one in force at the instant", data);
    checkInstant(zone, localSecondsOf(w), v, data);
  }
  checkTexts(v, data);

  std::string direct = "untouched", viaValue = "untouched";
  const bool wrote = values::formatWallTimeInto(kept, w, direct);
  const bool formatted = values::formatTimeValueInto(v, viaValue);
  const bool keeps = values::keepsWallTime(kept, w);
  require(keeps == (zero || (formatted && viaValue == fmt::format("{:04}-{:02}-{:02} "
                                                                  "{:02}:{:02}:{:02}",
                                                                  w.Year, w.Month, w.Day, w.Hour,
                                                                  w.Minute, w.Second))),
          "keepsWallTime differs from the time value's wall time", data);
  const bool digitsFit = w.Year >= 0 && w.Year <= 9999 && w.Month >= 0 && w.Month <= 12 &&
                         w.Day >= 0 && w.Day <= 31 && w.Hour >= 0 && w.Hour <= 23 &&
                         w.Minute >= 0 && w.Minute <= 59 && w.Second >= 0 && w.Second <= 59 &&
                         w.Micros < 1000000;
  if (keeps || zero || !digitsFit) {
    require(wrote == formatted && direct == viaValue,
            "formatWallTimeInto differs from formatting the time value", data);
  } else {
    // Rolled over by the time value: the server's digits are written.
    require(wrote && direct == fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", w.Year, w.Month,
                                           w.Day, w.Hour, w.Minute, w.Second),
            "formatWallTimeInto did not write the server's digits", data);
  }
}

}  // namespace

void fuzz::checkInput(std::string_view data) {
  fuzz::Bytes in(data);
  const Zone& zone = zones()[in.pick(std::size(kZones))];
  auto kept = values::Location::named(zone.Name);
  require(kept.has_value(), "zone vanished", data);
  // Years a little beyond what a server sends; months, days and times one past each end.
  values::WallTime w;
  w.Year = static_cast<int>(in.inRange(-10, 10010));
  w.Month = static_cast<int>(in.inRange(0, 13));
  w.Day = static_cast<int>(in.inRange(0, 32));
  w.Hour = static_cast<int>(in.inRange(0, 24));
  w.Minute = static_cast<int>(in.inRange(0, 60));
  w.Second = static_cast<int>(in.inRange(0, 60));
  w.Micros = static_cast<uint32_t>(in.inRange(0, 1999999));
  if (in.pick(8) == 0) w = values::WallTime{};
  checkWallTime(zone, *kept, w, data);
  // Then wall times nearby, as the rows of one copy come: up to two days either way, in seconds
  // (which roll over into the other fields), so that some cross the zone's changes.
  // The drift is held within a year either way, so that a long input cannot overflow the field.
  constexpr int kMaxDrift = 366 * 86400;
  while (!in.rest().empty()) {
    const int step = static_cast<int>(in.inRange(-2 * 86400, 2 * 86400));
    w.Second = std::clamp(w.Second + step, -kMaxDrift, kMaxDrift);
    checkWallTime(zone, *kept, w, data);
  }
}
