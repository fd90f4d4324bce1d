// The collations a login can announce, by name: number, character set and
// whether it is its character set's default.
#pragma once

#include <string_view>

namespace dsn {

struct Collation {
  std::string_view Name;
  unsigned ID;
  std::string_view Charset;
  bool IsDefault;
};

// Returns the collation called `name`, or nullptr when the client does not know it.
const Collation* findCollation(std::string_view name);

// Returns true iff a multi-byte character of the character set `charset` (a lower-case name)
// can hold a quote or backslash byte, so that escaping a text for any other character set can
// end its literal early when the server reads it in this one.
bool isUnsafeForInterpolation(std::string_view charset);

}  // namespace dsn
