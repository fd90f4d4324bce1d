/*
 * Builds INSERT statements from a few named columns. columnsAndValues walks the table's
 * description, takes the caller's expression or else a default for each column, and the builders
 * wrap the two lists in SQL. Expressions go in unquoted, so a text literal must bring its own
 * quotes, which sqlText can supply. An unknown table fails the running test and gives empty lists.
 */
#include "tests/support/rows.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "migration/tables.h"

namespace testsupport {
namespace {

const migration::Table* find(std::string_view table) {
  for (const migration::Table* t : migration::kMessageTables) {
    if (t->Name == table) return t;
  }
  ADD_FAILURE() << "no message table " << table;
  return nullptr;
}

std::string quoteName(std::string_view name) {
  // SHOW is a reserved word in SQL here, so the bare column name would be a syntax error.
  return name == "show" ? "`show`" : std::string(name);
}

// An empty result means the column is left out of the insert and the server decides its value.
std::string defaultOf(const migration::Column& column) {
  using migration::ColumnRole;
  using migration::ValueKind;
  if (column.Role == ColumnRole::Id || column.Role == ColumnRole::MappedId ||
      column.Role == ColumnRole::MainMessageId) {
    return "";
  }
  // The role is tested before the kind, so such a column gets a date-time whatever its kind is.
  if (column.Role == ColumnRole::Normalised) return "'2024-01-01 00:00:00'";
  switch (column.Kind) {
    case ValueKind::UInt64:
    case ValueKind::Int64:
      return "1";
    case ValueKind::Text:
      return sqlText(column.Name);
    case ValueKind::NullableText:
    case ValueKind::NullableInt32:
      return "";
  }
  return "";
}

// The column list and the expressions of one row, in the table's column order,
// then any named column that the table's description does not know.
std::pair<std::string, std::string> columnsAndValues(std::string_view table, const Fields& fields) {
  std::string names;
  std::string values;
  auto add = [&](std::string_view name, const std::string& value) {
    if (!names.empty()) {
      names += ", ";
      values += ", ";
    }
    names += quoteName(name);
    values += value;
  };
  auto given = [&](std::string_view name) {
    // The first match wins when a described column is named twice.
    return std::ranges::find_if(fields, [&](const auto& f) { return f.first == name; });
  };
  const migration::Table* t = find(table);
  if (t == nullptr) return {};
  for (const migration::Column& column : t->Columns) {
    if (auto f = given(column.Name); f != fields.end()) {
      add(column.Name, f->second);
    } else if (std::string value = defaultOf(column); !value.empty()) {
      add(column.Name, value);
    }
  }
  for (const auto& [name, value] : fields) {
    // Names placed by the first loop are skipped here, or the column would be listed twice and the
    // insert refused.
    if (std::ranges::none_of(t->Columns, [&](const auto& c) { return c.Name == name; })) {
      add(name, value);
    }
  }
  return {names, values};
}

}  // namespace

std::string insertRow(std::string_view table, const Fields& fields) {
  auto [names, values] = columnsAndValues(table, fields);
  return "INSERT INTO " + std::string(table) + " (" + names + ") VALUES (" + values + ")";
}

std::string insertRows(std::string_view table, const std::vector<Fields>& rows) {
  std::string sql;
  for (const Fields& row : rows) {
    // The separator goes only between statements, so a caller that joins two results adds its own
    // ";".
    if (!sql.empty()) sql += ";\n";
    sql += insertRow(table, row);
  }
  return sql;
}

std::string insertSelect(std::string_view table, const Fields& fields, std::string_view from) {
  auto [names, values] = columnsAndValues(table, fields);
  return "INSERT INTO " + std::string(table) + " (" + names + ") SELECT " + values + " " +
         std::string(from);
}

std::string sqlText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // For example it's becomes 'it\'s'. This relies on the server treating backslash as an escape,
    // its default.
    if (c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

}  // namespace testsupport
