// The one case folding the schema checks need: the information schema's
// names and type texts are ASCII, and the server compares them without case.
#pragma once

#include <string>
#include <string_view>

namespace migration {

// Returns `text` with its ASCII letters in lower case and every other byte as it is.
inline std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace migration
