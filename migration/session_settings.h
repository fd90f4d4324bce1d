// What two sessions' settings mean for the values the copy carries between
// them: whether the character set a session sends results in holds a
// column's characters, and whether two sessions read and write TIMESTAMP
// values in one time zone. Both answer from the settings' texts alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace migration {

// Returns whether a session whose results are sent in `sessionCharset`
// (nothing: sent as stored) carries every character of a column in `columnCharset`.
bool carriesCharacters(const std::optional<std::string>& sessionCharset,
                       std::string_view columnCharset);

// Returns what identifies a session's time zone across servers: equal texts
// mean the same zone; nothing when the zone is the server's system zone and
// that is not UTC, which no statement proves equal to another server's.
std::optional<std::string> zoneIdentity(std::string_view timeZone, std::string_view systemZone);

}  // namespace migration
