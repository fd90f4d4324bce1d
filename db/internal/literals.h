// The interpolated text form of a statement (interpolateParams): each "?"
// replaced by its value as a literal the server reads back as the same value.
// Private to db/.
#pragma once

#include <mysql.h>

#include <span>
#include <string>
#include <string_view>

#include "support/error.h"
#include "values/value.h"

namespace db {

// Returns `sql` with each "?" replaced by its value: integers in decimal, NULL
// as NULL, texts quoted and escaped for the character set of `mysql`. Fails
// when the number of "?" is not the number of values.
support::Result<std::string> withLiterals(MYSQL* mysql, std::string_view sql,
                                          std::span<const values::Param> params);

}  // namespace db
