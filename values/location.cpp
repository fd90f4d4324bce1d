#include "values/location.h"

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
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace values {
namespace {

using std::chrono::seconds;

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

}  // namespace values
