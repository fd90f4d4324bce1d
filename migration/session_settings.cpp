#include "internal/session_settings.h"

#include <fmt/format.h>

#include "support/ascii_case.h"
#include "support/integers.h"

namespace migration {
namespace {

// Reads a "+HH:MM" or "-H:MM" offset, as the server accepts one, into `minutes` east of UTC.
bool isFixedOffset(std::string_view zone, int& minutes) {
  if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-')) return false;
  const size_t colon = zone.find(':');
  // The colon stands at 2 in "+5:00" and at 3 in "+05:00", and exactly two characters must follow
  // it.
  if (colon == std::string_view::npos || colon < 2 || colon > 3 || zone.size() != colon + 3) {
    return false;
  }
  auto hours = support::parseDecimal<int>(zone.substr(1, colon - 1), false);
  auto mins = support::parseDecimal<int>(zone.substr(colon + 1), false);
  if (!hours || !mins) return false;
  // The sign covers hours and minutes together: "-05:30" gives -(5 * 60 + 30) = -330, not -270.
  minutes = (zone[0] == '-' ? -1 : 1) * (*hours * 60 + *mins);
  return true;
}

}  // namespace

bool carriesCharacters(const std::optional<std::string>& sessionCharset,
                       std::string_view columnCharset) {
  if (!sessionCharset) return true;
  auto canonical = [](std::string_view name) {
    std::string n = support::asciiLowered(name);
    return n == "utf8" ? std::string("utf8mb3") : n;
  };
  const std::string session = canonical(*sessionCharset);
  const std::string column = canonical(columnCharset);
  if (session == column || session == "binary") return true;
  // The sets that hold every Unicode character.
  if (session == "utf8mb4" || session == "utf16" || session == "utf16le" || session == "utf32") {
    return true;
  }
  // Every other set's characters lie in the Basic Multilingual Plane.
  if (session == "utf8mb3" || session == "ucs2") {
    return column != "utf8mb4" && column != "utf16" && column != "utf16le" && column != "utf32";
  }
  // ASCII is the first half of every other set but swe7, which puts letters in its place.
  if (column == "ascii") return session != "swe7";
  return false;
}

std::optional<int> fixedOffsetMinutes(std::string_view timeZone) {
  int minutes = 0;
  if (isFixedOffset(timeZone, minutes)) return minutes;
  return std::nullopt;
}

}  // namespace migration
