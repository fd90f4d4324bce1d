// Time values as date-time columns arrive with parseTime on, in the zones of
// values/location.h, and the text forms the copy writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "values/float_text.h"
#include "values/location.h"

namespace values {

// An instant with microseconds and the offset of its zone at that instant.
struct TimeValue {
  int64_t UtcSeconds = 0;  // seconds since 1970-01-01T00:00:00Z
  uint32_t Micros = 0;
  int32_t OffsetSeconds = 0;
};

// Returns 0001-01-01T00:00:00Z, the value of an all-zero date-time.
TimeValue zeroTime();

// A date and wall-clock time as the server sends it, before any zone applies.
struct WallTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Micros = 0;
};

// Returns the time value of a date and wall-clock time in `location`. Fields
// outside their ranges (month 0, day 31 of a 30-day month) roll over into the
// neighbouring real date, as the date arithmetic counts them.
TimeValue makeTimeValue(const Location& location, int year, int month, int day, int hour,
                        int minute, int second, uint32_t micros);
// The same for a server's date-time; all zero gives zeroTime().
TimeValue makeTimeValue(const Location& location, const WallTime& wall);

// Appends the RFC 3339 text of `value`: fraction trimmed of trailing zeros and
// left out when zero, "Z" for a zero offset, else "+hh:mm" or "-hh:mm".
void appendRfc3339(std::string& out, const TimeValue& value);

// Writes into `out` the YYYY-MM-DD HH:MM:SS form of `text` when it is an
// RFC 3339 date-time; otherwise `text` unchanged. Never fails, never rounds.
void formatTimestampInto(std::string_view text, std::string& out);
std::string formatTimestamp(std::string_view text);

// Writes into `out` what formatTimestamp gives for the RFC 3339 text of
// `value`, without making that text, and returns true; returns false and
// leaves `out` alone when that text is not one formatTimestamp rewrites
// (years before 0000 or after 9999).
bool formatTimeValueInto(const TimeValue& value, std::string& out);
// Writes into `out` the YYYY-MM-DD HH:MM:SS of a server's date-time: its own
// digits, in any `location`, a time in a daylight-saving gap and a date a
// relaxed server kept (2024-02-30, month or day 0) included; the all-zero
// value as formatTimeValueInto(zeroTime()). Returns false as that does.
bool formatWallTimeInto(const Location& location, const WallTime& wall, std::string& out);

// Returns whether makeTimeValue(location, wall) names the wall time as given:
// false for a date that is no real calendar date and for a time in a
// daylight-saving gap of `location`, which it rolls over; true for all zero.
bool keepsWallTime(const Location& location, const WallTime& wall);

}  // namespace values
