// Quoting of texts for messages: the text in double quotes, with a backslash
// before each double quote and backslash, and escapes for bytes and code
// points that would not print. The log writes what does not print with the
// same escapes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// Returns `text` quoted: printable ASCII and printable UTF-8 as they are,
// \a \b \f \n \r \t \v for those controls, \xHH for other control bytes and
// for bytes that are not valid UTF-8, \uHHHH or \UHHHHHHHH for other code
// points that do not print.
std::string quote(std::string_view text);

// True iff `cp` prints: a letter, mark, number, punctuation or symbol (Unicode
// general categories L, M, N, P, S) or the ASCII space. Everything else (controls,
// format characters, other spaces and separators, private use, surrogates,
// unassigned code points) could make a line read other than it is.
bool printable(char32_t cp);

// Decodes one well-formed UTF-8 sequence at the front of non-empty `s` into
// `cp`; returns its length, or 0 when the first byte does not start one.
size_t decodeUtf8(std::string_view s, char32_t& cp);

// Appends the escape of a code point: \xHH below U+0080, else \uHHHH, or
// \UHHHHHHHH beyond U+FFFF.
void appendEscape(std::string& out, char32_t cp);

}  // namespace support
