// What the copy does to a bound text on its way into one target column beyond
// the value kinds' rules, as the checks before the run found the target
// column needs it: YEAR reads the text 0 as 2000, and a DATETIME or DATE
// target of a column of free text can drop digits of a value unseen.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace migration {

struct TextBind {
  enum class Rule { AsRead, YearZeroAsFourDigits, CheckedDateTime };
  Rule Applies = Rule::AsRead;
  int FractionDigits = 0;  // CheckedDateTime: the fraction digits the target keeps
  bool DateOnly = false;   // CheckedDateTime: the target is a DATE
};

// The columns whose bind is not AsRead.
struct TextBinds {
  struct Entry {
    std::string_view Table;
    size_t Column = 0;  // position in the table's description
    TextBind Bind;
  };
  std::vector<Entry> Columns;
};

}  // namespace migration
