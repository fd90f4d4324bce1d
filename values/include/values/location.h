// The zones a connection string can name (loc), in which the server's date-times are read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "support/error.h"

namespace date {
class time_zone;
}
namespace Posix {
class time_zone;
}

namespace values {

// A time zone: UTC, the machine's local zone, or a zone of the OS database.
// The local zone is what TZ says, as for the C library's local time (and so
// for the log): a zone file, a POSIX rule such as "ABC-5:45" or
// "XYZ+3:30DEF+2:30,M3.2.0,M11.1.0", UTC when empty or unreadable; the
// system zone when TZ is not set.
class Location {
 public:
  // Returns UTC.
  static Location utc() { return Location(); }
  // Returns the machine's local zone (TZ when set, else the system zone).
  static support::Result<Location> local();
  // Returns the zone of the OS time-zone database called `name`, a zone file
  // in any of its directories (Factory, posix/Europe/Berlin), or
  // "unknown time zone <name>" when there is none.
  static support::Result<Location> named(std::string_view name);

  bool isUtc() const { return zone_ == nullptr && rule_ == nullptr; }
  const std::string& name() const { return name_; }

  // Returns the zone's offset from UTC, in seconds, at the UTC instant `utcSeconds`.
  int32_t offsetAt(int64_t utcSeconds) const;
  // Returns the UTC instant of the wall-clock time `localSeconds` (seconds of
  // the local civil time counted from 1970-01-01 00:00:00) in this zone.
  // A wall-clock time in a gap takes the offset in force before the gap, so it
  // lands after the gap; an ambiguous one takes the earlier instant.
  int64_t toUtc(int64_t localSeconds) const;

 private:
  Location() : name_("UTC") {}
  Location(const date::time_zone* zone, std::string name) : zone_(zone), name_(std::move(name)) {}
  Location(std::shared_ptr<const Posix::time_zone> rule, std::string name)
      : rule_(std::move(rule)), name_(std::move(name)) {}

  template <class Zone>
  int32_t offsetIn(const Zone& zone, int64_t utcSeconds) const;
  template <class Zone>
  int64_t toUtcIn(const Zone& zone, int64_t localSeconds) const;

  const date::time_zone* zone_ = nullptr;
  std::shared_ptr<const Posix::time_zone> rule_;  // a POSIX rule from TZ
  std::string name_;
  // The last range each look-up found: rows of one copy mostly fall into the
  // same range, so most calls answer from here without the zone database.
  // Empty ranges ([0, 0)) until the first look-up. Not safe to share across threads.
  mutable int64_t utcBegin_ = 0, utcEnd_ = 0;  // UTC instants with offset utcOffset_
  mutable int32_t utcOffset_ = 0;
  mutable int64_t localBegin_ = 0, localEnd_ = 0;  // wall times each meaning one instant
  mutable int32_t localOffset_ = 0;
};

}  // namespace values
