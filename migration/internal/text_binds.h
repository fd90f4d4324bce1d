// What the copy does to a bound text on its way into one target column beyond
// the value kinds' rules, as the checks before the run found the target
// column needs it: YEAR reads the text 0 as 2000; a DATETIME or DATE target
// of a column of free text can drop digits of a value unseen; CHAR drops
// trailing blanks; ENUM and SET store the members a text matches, not the
// text; a TIMESTAMP NOT NULL stores the current time for NULL; and the RFC
// 3339 text of a date-time its time value rolls over names another one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace migration {

struct TextBind {
  enum class Rule {
    AsRead,
    YearZeroAsFourDigits,
    CheckedDateTime,
    CheckedChar,    // a text with trailing blanks fails its row
    CheckedMember,  // a text that is not exactly one of Members fails its row
    CheckedSet,     // a text that is not Members byte for byte, each once, in order, fails
  };
  Rule Applies = Rule::AsRead;
  int FractionDigits = 0;            // CheckedDateTime: the fraction digits the target keeps
  bool DateOnly = false;             // CheckedDateTime: the target is a DATE
  std::vector<std::string> Members;  // CheckedMember, CheckedSet: the target's, unquoted
  bool NullFails = false;            // NULL fails its row: the target is TIMESTAMP NOT NULL
  // The source column is a date-time read as RFC 3339 text: a value its time value rolls over
  // (a time in a gap of loc, a date a relaxed server kept) fails its row.
  bool DateTimeAsText = false;
};

// The columns whose bind is not AsRead, whose NULL fails or that are date-times read as text.
struct TextBinds {
  struct Entry {
    std::string_view Table;
    size_t Column = 0;  // position in the table's description
    TextBind Bind;
  };
  std::vector<Entry> Columns;
};

}  // namespace migration
