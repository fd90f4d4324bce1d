// The four message tables as the copy sees them: the parent record, the read
// and insert statements, and a typed description of each child table's
// columns so that one algorithm copies all three.
#pragma once

#include <span>
#include <string_view>

#include "db/value.h"

namespace migration {

// The three date-times are held as the insert binds them, already normalised.
struct StreamMessage {
  db::UInt64 ID;
  db::UInt64 UID;
  db::UInt64 ProjectID;
  db::NullableText SenderID;
  db::NullableText SenderAgentType;
  db::Text Type;
  db::Text MessageTimestamp;
  db::NullableText AgentGenMessageID;
  db::Text Content;
  db::Text FormattedContent;
  db::NullableText TaskID;
  db::NullableText TaskStatus;
  db::NullableInt32 TurnID;
  db::NullableText AgentMessageID;
  db::Text Source;
  db::NullableText Metadata;
  db::Text ReceivedAt;
  db::Text CreatedAt;
  db::Int64 Show;
};

extern const std::string_view kSelectStreamMessages;
extern const std::string_view kInsertStreamMessage;

enum class ValueKind { UInt64, Int64, Text, NullableText, NullableInt32 };

// What the copy does with a column between reading and binding.
enum class ColumnRole {
  Plain,          // bound as read
  Id,             // read only; used in the warning line
  MainMessageId,  // replaced by the parent's new id
  Uid,            // replaced by the replacement uid when one is given
  Normalised,     // passed through formatTimestamp
};

struct ColumnSpec {
  ValueKind Kind;
  ColumnRole Role;
};

struct ChildTable {
  std::string_view Name;
  std::string_view SelectSql;
  std::string_view InsertSql;
  // Completes "skipping <RowWord> id N" in the warning line.
  std::string_view RowWord;
  // In the read statement's order; the insert takes every column but the first (id).
  std::span<const ColumnSpec> Columns;
};

extern const ChildTable kStreamContents;
extern const ChildTable kContextMessages;
extern const ChildTable kTaskMessages;

}  // namespace migration
