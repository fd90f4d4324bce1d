// Seed rows for the four message tables without spelling out every column. A
// row names the columns a test cares about, as SQL expressions; every other
// column that the copy refuses as NULL takes a plain default, and the
// nullable ones stay NULL. The defaults follow the tool's own table
// descriptions, so a new column needs no change here.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

// Column name and SQL expression, e.g. {"content", "'hello'"} or {"metadata", "NULL"}.
using Fields = std::vector<std::pair<std::string, std::string>>;

// "INSERT INTO <table> (...) VALUES (...)" for one row of `table`. The
// defaults: the column's name as text ('type', 'content', ...), 1 for a
// number (uid, project_id, show), '2024-01-01 00:00:00' for a date-time; id
// and main_message_id have none.
std::string insertRow(std::string_view table, const Fields& fields);

// The rows' inserts, one statement each, for Db::exec.
std::string insertRows(std::string_view table, const std::vector<Fields>& rows);

// "INSERT INTO <table> (...) SELECT ... <from>": one row per row of `from`
// (for example "FROM seq_1_to_100"), whose columns the expressions may use.
std::string insertSelect(std::string_view table, const Fields& fields, std::string_view from);

// `text` as a quoted SQL string literal.
std::string sqlText(std::string_view text);

// Project 42 in a source: parents 7, 9 and 12 with children in every child table, next to
// project 43, whose rows must never travel. Date-times carry whole seconds. The tests that
// seed it add the rows their own cases need.
extern const char* const kProjectSourceRows;

}  // namespace testsupport
