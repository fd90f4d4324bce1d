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

std::string defaultOf(const migration::Column& column) {
  using migration::ColumnRole;
  using migration::ValueKind;
  if (column.Role == ColumnRole::ID || column.Role == ColumnRole::MappedID ||
      column.Role == ColumnRole::MainMessageID) {
    return "";
  }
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

const char* const kProjectSourceRows = R"sql(
INSERT INTO m_stream_messages (id, uid, project_id, sender_id, sender_agent_type, type,
  message_timestamp, agent_gen_message_id, content, formatted_content, task_id, task_status,
  turn_id, agent_message_id, source, metadata, received_at, created_at, `show`) VALUES
(7, 501, 42, 'user-1', NULL, 'text', '2024-03-01 09:00:00', 'gen-7', 'Plan the trip',
  '<p>Plan the trip</p>', NULL, NULL, 1, NULL, 'web', '{"lang":"en"}', '2024-03-01 09:00:01',
  '2024-03-01 09:00:02', 1),
(8, 601, 43, 'user-9', NULL, 'text', '2024-03-01 09:30:00', 'gen-8', 'Other project',
  'Other project', NULL, NULL, 1, NULL, 'web', NULL, '2024-03-01 09:30:00',
  '2024-03-01 09:30:00', 1),
(9, 501, 42, 'agent-3', 'planner', 'agent', '2024-03-01 09:00:05', 'gen-9', 'Looking at trains',
  'Looking at **trains**', 'task-1', 'running', 2, 'am-9', 'agent', NULL, '2024-03-01 09:00:06',
  '2024-03-01 09:00:07', 0),
(12, 502, 42, 'user-1', NULL, 'text', '2024-03-01 09:01:00', 'gen-12', '', '', NULL, NULL, NULL,
  NULL, 'web', '', '2024-03-01 09:01:00', '2024-03-01 09:01:00', 1);
INSERT INTO m_stream_contents (id, main_message_id, agent_gen_message_id, type, content,
  formatted_content, metadata, message_timestamp, `show`, received_at, created_at) VALUES
(30, 9, 'gen-9', 'chunk', 'Looking', 'Looking', NULL, '2024-03-01 09:00:05', 1,
  '2024-03-01 09:00:05', '2024-03-01 09:00:05'),
(31, 9, 'gen-9', 'chunk', ' at trains', ' at trains', '{"i":2}', '2024-03-01 09:00:06', 1,
  '2024-03-01 09:00:06', '2024-03-01 09:00:06'),
(32, 7, 'gen-7', 'text', 'Plan the trip', 'Plan the trip', NULL, '2024-03-01 09:00:00', 1,
  '2024-03-01 09:00:00', '2024-03-01 09:00:00'),
(34, 8, 'gen-8', 'text', 'Other project', 'Other project', NULL, '2024-03-01 09:30:00', 1,
  '2024-03-01 09:30:00', '2024-03-01 09:30:00');
INSERT INTO m_context_messages (id, main_message_id, ownership, uid, project_id, turn_id,
  agent_message_id, sender_id, sender_agent_type, type, source, content, formatted_content,
  metadata, message_timestamp, agent_gen_message_id, `show`, received_at, created_at) VALUES
(50, 7, 'user', 501, 42, 1, NULL, 'user-1', NULL, 'text', 'web', 'Plan the trip', NULL, NULL,
  '2024-03-01 09:00:00', 'gen-7', 1, '2024-03-01 09:00:01', '2024-03-01 09:00:02'),
(51, 9, 'agent', 501, 42, 2, 'am-9', 'agent-3', 'planner', 'agent', 'agent', NULL, NULL,
  '{"tool":"rail"}', '2024-03-01 09:00:05', 'gen-9', 0, '2024-03-01 09:00:06',
  '2024-03-01 09:00:07'),
(52, 8, 'user', 601, 43, 1, NULL, 'user-9', NULL, 'text', 'web', 'Other project', NULL, NULL,
  '2024-03-01 09:30:00', 'gen-8', 1, '2024-03-01 09:30:00', '2024-03-01 09:30:00');
INSERT INTO m_task_messages (id, main_message_id, uid, project_id, sender_id, sender_agent_type,
  type, message_timestamp, agent_gen_message_id, content, formatted_content, task_status, turn_id,
  agent_message_id, source, metadata, `show`, received_at, created_at) VALUES
(70, 9, 501, 42, 'agent-3', 'planner', 'task', '2024-03-01 09:00:05', 'gen-9', 'Find trains',
  'Find trains', 'running', 2, 'am-9', NULL, NULL, 1, '2024-03-01 09:00:05',
  '2024-03-01 09:00:05'),
(71, 12, 502, 42, 'user-1', NULL, 'task', '2024-03-01 09:01:00', NULL, 'Book', 'Book', 'done',
  NULL, NULL, 'web', NULL, 1, '2024-03-01 09:01:00', '2024-03-01 09:01:00'),
(72, 8, 601, 43, 'user-9', NULL, 'task', '2024-03-01 09:30:00', NULL, 'Other', 'Other', NULL,
  NULL, NULL, NULL, NULL, 1, '2024-03-01 09:30:00', '2024-03-01 09:30:00');
)sql";

}  // namespace testsupport
