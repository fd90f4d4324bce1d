// Quoting of texts for messages: the text in double quotes, with a backslash
// before each double quote and backslash, and escapes for bytes and code
// points that would not print.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Returns `text` quoted: printable ASCII and printable UTF-8 as they are,
// \a \b \f \n \r \t \v for those controls, \xHH for other control bytes and
// for bytes that are not valid UTF-8, \uHHHH for other non-printing code points.
std::string quote(std::string_view text);

}  // namespace support
