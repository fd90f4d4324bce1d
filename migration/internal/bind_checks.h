// The checks of each text as the copy binds it, for the columns whose target only the values
// can judge (TextBind's checked rules): whether the target would store the text as another
// value or refuse it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/text_binds.h"

namespace migration {

// Returns how a target whose CheckedDateTime bind is `bind` would store `text`
// as another value without a warning, or nothing when it stores it as it is.
std::optional<std::string> dateTimeTextChange(std::string_view text, const TextBind& bind);

// Returns how a target whose bind is `bind` would store `text` as another
// value or refuse it, or nothing when it stores it as it is; for the rules
// that check each value as it is bound (CheckedDateTime, CheckedChar,
// CheckedMember, CheckedSet), nothing for the others.
std::optional<std::string> boundTextChange(std::string_view text, const TextBind& bind);

}  // namespace migration
