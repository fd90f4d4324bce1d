// MYSQL_TIME, the client library's date-time fields, and the server's own
// text of them: what a binary row gives when parseTime is off, and what a text
// row gives that parseTime on must take apart. Private to db/.
#pragma once

#include <mysql.h>

#include <string>
#include <string_view>

#include "values/time_value.h"

namespace db {

values::WallTime wallTimeOf(const MYSQL_TIME& t);

// Appends the server's text of a DATE (YYYY-MM-DD) or a DATETIME or TIMESTAMP
// (YYYY-MM-DD HH:MM:SS and `decimals` fraction digits), as the text protocol sends it.
void appendDateTimeText(std::string& out, const MYSQL_TIME& t, enum_field_types type,
                        unsigned int decimals);
// Appends the server's text of a TIME: [-]HH:MM:SS and `decimals` fraction digits.
void appendTimeText(std::string& out, const MYSQL_TIME& t, unsigned int decimals);

// Parses the text protocol's "YYYY-MM-DD[ HH:MM:SS[.ffffff]]"; returns false
// when `s` is not of that form.
bool parseDateTimeText(std::string_view s, MYSQL_TIME& t);

}  // namespace db
