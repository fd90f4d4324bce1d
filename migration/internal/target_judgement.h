// Whether a target column can store the value the copy binds for it as
// another value with no error and no warning (a note passes unseen). What is
// bound follows from the source column's information-schema COLUMN_TYPE, the
// kind the column is read in and the source string's parseTime: an integer,
// or a text of a known shape (an integer's digits, a decimal, an RFC 3339
// date-time, a normalised date-time, an ENUM member, any bytes). A value that
// does not fit raises a condition the copy refuses, so only silent
// conversions are judged; where only the values can tell (CHAR, ENUM, SET,
// free text into a date-time), the judgement is a bind rule each value is
// checked by as it is bound.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/bound_value.h"
#include "internal/text_binds.h"

namespace migration {

struct Judgement {
  // How the target could change a bound value silently, with an example; nothing when it cannot.
  std::optional<std::string> Why;
  TextBind Bind;
};

// Judges `bound` against a target column of type `targetType`.
Judgement judgeTarget(const BoundValue& bound, std::string_view targetType);

}  // namespace migration
