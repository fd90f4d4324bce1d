#include "migration/session_settings.h"

#include <fmt/format.h>

#include "migration/ascii_case.h"

namespace migration {
namespace {

bool isFixedOffset(std::string_view zone, int& minutes) {
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-')) return false;
  const size_t colon = zone.find(':');
  if (colon == std::string_view::npos || colon < 2 || colon > 3 || zone.size() != colon + 3) {
    return false;
  }
  int hours = 0, mins = 0;
  for (size_t i = 1; i < colon; ++i) {
    if (zone[i] < '0' || zone[i] > '9') return false;
    hours = hours * 10 + (zone[i] - '0');
  }
  for (size_t i = colon + 1; i < zone.size(); ++i) {
    if (zone[i] < '0' || zone[i] > '9') return false;
    mins = mins * 10 + (zone[i] - '0');
  }
  minutes = (zone[0] == '-' ? -1 : 1) * (hours * 60 + mins);
  return true;
}

}  // namespace

bool carriesCharacters(const std::optional<std::string>& sessionCharset,
                       std::string_view columnCharset) {
  if (!sessionCharset) return true;
  auto canonical = [](std::string_view name) {
    std::string n = lowered(name);
    return n == "utf8" ? std::string("utf8mb3") : n;
  };
  const std::string session = canonical(*sessionCharset);
  const std::string column = canonical(columnCharset);
  if (session == column || session == "binary") return true;
  if (session == "utf8mb4" || session == "utf16" || session == "utf16le" || session == "utf32") {
    return true;
  }
  // The Basic Multilingual Plane holds these, and no 4-byte character.
  if (session == "utf8mb3" || session == "ucs2") {
    return column == "ascii" || column == "latin1" || column == "utf8mb3" || column == "ucs2";
  }
  if (session == "latin1") return column == "ascii";
  return false;
}

std::optional<std::string> zoneIdentity(std::string_view timeZone, std::string_view systemZone) {
  int minutes = 0;
  if (timeZone == "SYSTEM") {
    if (systemZone != "UTC") return std::nullopt;
    return std::string("+0");
  }
  if (isFixedOffset(timeZone, minutes)) return fmt::format("{:+}", minutes);
  if (lowered(timeZone) == "utc") return std::string("+0");
  return "zone " + std::string(timeZone);
}

}  // namespace migration
