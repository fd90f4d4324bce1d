// The value forms of a connection string's parameters, and what a message may show of them.
// Every piece stays a view into the string, so that a message can tell which of its bytes may
// be the password and show those as "****". Private to dsn/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace dsn {

// What a message may show of the pieces of one connection string: the bytes that may be its
// password, however the operator meant the string, read "****". A password runs from the first
// ":" to an "@"; a "/" in it (the "/database" forgotten) puts the rest of it after the database
// slash, where the parameters and the database name are read; a ":" after that slash starts no
// password. Without an "@" after that ":", an
// account whose "@" was left out reads as the network name (printableNetwork), so all that
// follows the ":" may be the password.
class Shown {
 public:
  Shown() = default;
  explicit Shown(std::string_view dsn) {
    size_t colon = dsn.find(':');
    if (colon == std::string_view::npos || colon > dsn.rfind('/')) return;
    size_t at = dsn.rfind('@');
    size_t end = dsn.size();
    if (at != std::string_view::npos && at > colon) {
      end = at;
    } else if (dsn.find('(') < colon) {
      return;
    }
    Begin = address(dsn.data()) + colon + 1;
    End = address(dsn.data()) + end;
  }

  // Returns true iff `piece`, a view into the string, holds bytes that may be the password.
  bool touches(std::string_view piece) const {
    return std::max(address(piece.data()), Begin) <
           std::min(address(piece.data()) + piece.size(), End);
  }

  // Returns `piece` with the bytes that may be the password replaced by "****".
  std::string operator()(std::string_view piece) const {
    if (!touches(piece)) return std::string(piece);
    uintptr_t start = address(piece.data());
    size_t from = std::max(start, Begin) - start;
    size_t to = std::min(start + piece.size(), End) - start;
    return std::string(piece.substr(0, from)) + "****" + std::string(piece.substr(to));
  }

 private:
  static uintptr_t address(const char* p) { return reinterpret_cast<uintptr_t>(p); }

  uintptr_t Begin = 0;
  uintptr_t End = 0;
};

// Percent-decodes `text`; parameter values also read "+" as a blank, the database name does not.
// A bad escape is quoted with what may be the password masked.
support::Result<std::string> percentDecode(std::string_view text, bool plusIsBlank,
                                           const Shown& shown = Shown());
// Decodes a parameter value ("+" is a blank).
support::Result<std::string> decodeValue(std::string_view text, const Shown& shown = Shown());
// A decoded text fit for a message: the decoding of `raw` with what may be the password masked.
std::string shownDecoded(std::string_view raw, const Shown& shown);

// Returns the boolean that `text` writes ("1", "true", "TRUE", "True", and their opposites).
std::optional<bool> boolValue(std::string_view text);
// The same, or "invalid bool value: <text>".
support::Result<bool> parseBool(std::string_view text, const Shown& shown);
// Parses decimal numbers with units (ns, us, ms, s, m, h), such as 1m30s or 1.5s, into
// nanoseconds; a bare "0" too.
support::Result<int64_t> parseDuration(std::string_view text, const Shown& shown);
// Parses a signed decimal integer of 64 bits.
support::Result<int64_t> parseInteger(std::string_view text, const Shown& shown);

// Splits `text` at every `separator`; an empty text is one empty piece.
std::vector<std::string> splitList(std::string_view text, char separator);

// A decoded NUL would cut the value short where the client takes it as a C
// string (a database name "app%00_other" would log in to "app").
inline bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

inline support::Error nulError() { return support::Error("a NUL byte (%00) cannot be sent"); }

}  // namespace dsn
