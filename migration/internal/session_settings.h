// What two sessions' settings mean for the values the copy carries between
// them: whether the character set a session sends results in holds a
// column's characters, and whether a session's zone is written as one fixed
// offset. Both answer from what the servers report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace migration {

// Returns whether a session whose results are sent in `sessionCharset`
// (nothing: sent as stored) carries every character of a column in `columnCharset`.
bool carriesCharacters(const std::optional<std::string>& sessionCharset,
                       std::string_view columnCharset);

// Returns the minutes east of UTC of a session zone written as an offset
// ("+05:00", "-9:45"), which is one whatever the dates; nothing for a named
// zone or SYSTEM, whose offsets only the server can tell.
std::optional<int> fixedOffsetMinutes(std::string_view timeZone);

}  // namespace migration
