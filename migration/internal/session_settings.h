// What two sessions' settings mean for the values the copy carries between
// them: whether the character set a session sends results in holds a
// column's characters, and whether two sessions read and write TIMESTAMP
// values at one fixed offset. Both answer from what the servers report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace migration {

// Returns whether a session whose results are sent in `sessionCharset`
// (nothing: sent as stored) carries every character of a column in `columnCharset`.
bool carriesCharacters(const std::optional<std::string>& sessionCharset,
                       std::string_view columnCharset);

// Returns the fixed offset a session reads and writes TIMESTAMP values at, as
// minutes east of UTC ("+300"), or nothing when its zone is not provably one
// fixed offset: a named zone may repeat an hour when its clocks go back, and
// the system zone's name proves nothing, so SYSTEM and a zone named UTC count
// only where `offset`, the session's TIMEDIFF(NOW(), UTC_TIMESTAMP()), is zero.
std::optional<std::string> zoneIdentity(std::string_view timeZone, std::string_view systemZone,
                                        std::string_view offset);

}  // namespace migration
