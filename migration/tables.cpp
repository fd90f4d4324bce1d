#include "migration/tables.h"

namespace migration {
namespace {

using K = ValueKind;
using R = ColumnRole;

constexpr Column kStreamMessageColumns[] = {
    {"id", K::UInt64, R::MappedID},
    {"uid", K::UInt64, R::Uid},
    {"project_id", K::UInt64, R::Plain},
    {"sender_id", K::NullableText, R::Plain},
    {"sender_agent_type", K::NullableText, R::Plain},
    {"type", K::Text, R::Plain},
    {"message_timestamp", K::Text, R::Normalised},
    {"agent_gen_message_id", K::NullableText, R::Plain},
    {"content", K::Text, R::Plain},
    {"formatted_content", K::Text, R::Plain},
    {"task_id", K::NullableText, R::Plain},
    {"task_status", K::NullableText, R::Plain},
    {"turn_id", K::NullableInt32, R::Plain},
    {"agent_message_id", K::NullableText, R::Plain},
    {"source", K::Text, R::Plain},
    {"metadata", K::NullableText, R::Plain},
    {"received_at", K::Text, R::Normalised},
    {"created_at", K::Text, R::Normalised},
    {"show", K::Int64, R::Plain},
};

constexpr Column kStreamContentColumns[] = {
    {"id", K::UInt64, R::ID},
    {"main_message_id", K::UInt64, R::MainMessageID},
    {"agent_gen_message_id", K::NullableText, R::Plain},
    {"type", K::Text, R::Plain},
    {"content", K::Text, R::Plain},
    {"formatted_content", K::Text, R::Plain},
    {"metadata", K::NullableText, R::Plain},
    {"message_timestamp", K::Text, R::Normalised},
    {"show", K::Int64, R::Plain},
    {"received_at", K::Text, R::Normalised},
    {"created_at", K::Text, R::Normalised},
};

constexpr Column kContextMessageColumns[] = {
    {"id", K::UInt64, R::ID},
    {"main_message_id", K::UInt64, R::MainMessageID},
    {"ownership", K::Text, R::Plain},
    {"uid", K::UInt64, R::Uid},
    {"project_id", K::UInt64, R::Plain},
    {"turn_id", K::NullableInt32, R::Plain},
    {"agent_message_id", K::NullableText, R::Plain},
    {"sender_id", K::NullableText, R::Plain},
    {"sender_agent_type", K::NullableText, R::Plain},
    {"type", K::Text, R::Plain},
    {"source", K::Text, R::Plain},
    {"content", K::NullableText, R::Plain},
    {"formatted_content", K::NullableText, R::Plain},
    {"metadata", K::NullableText, R::Plain},
    {"message_timestamp", K::Text, R::Normalised},
    {"agent_gen_message_id", K::NullableText, R::Plain},
    {"show", K::Int64, R::Plain},
    {"received_at", K::Text, R::Normalised},
    {"created_at", K::Text, R::Normalised},
};

constexpr Column kTaskMessageColumns[] = {
    {"id", K::UInt64, R::ID},
    {"main_message_id", K::UInt64, R::MainMessageID},
    {"uid", K::UInt64, R::Uid},
    {"project_id", K::UInt64, R::Plain},
    {"sender_id", K::NullableText, R::Plain},
    {"sender_agent_type", K::NullableText, R::Plain},
    {"type", K::Text, R::Plain},
    {"message_timestamp", K::Text, R::Normalised},
    {"agent_gen_message_id", K::NullableText, R::Plain},
    {"content", K::Text, R::Plain},
    {"formatted_content", K::Text, R::Plain},
    {"task_status", K::NullableText, R::Plain},
    {"turn_id", K::NullableInt32, R::Plain},
    {"agent_message_id", K::NullableText, R::Plain},
    {"source", K::NullableText, R::Plain},
    {"metadata", K::NullableText, R::Plain},
    {"show", K::Int64, R::Plain},
    {"received_at", K::Text, R::Normalised},
    {"created_at", K::Text, R::Normalised},
};

}  // namespace

const Table kStreamMessages{
    "m_stream_messages",
    "SELECT id, uid, project_id, sender_id, sender_agent_type, type,\n"
    "\t\tmessage_timestamp, agent_gen_message_id, content, formatted_content,\n"
    "\t\ttask_id, task_status, turn_id, agent_message_id, source, metadata,\n"
    "\t\treceived_at, created_at, `show`\n"
    "\t\tFROM m_stream_messages WHERE project_id = ?",
    "SELECT COUNT(*)\n\t\tFROM m_stream_messages WHERE project_id = ?",
    "INSERT INTO m_stream_messages\n"
    "\t\t(uid, project_id, sender_id, sender_agent_type, type, message_timestamp,\n"
    "\t\tagent_gen_message_id, content, formatted_content, task_id, task_status,\n"
    "\t\tturn_id, agent_message_id, source, metadata, received_at, created_at, `show`)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "stream message",
    "stream messages",
    kStreamMessageColumns,
};

const Table kStreamContents{
    "m_stream_contents",
    "SELECT id, main_message_id, agent_gen_message_id, type, content,\n"
    "\t\tformatted_content, metadata, message_timestamp, `show`, received_at, created_at\n"
    "\t\tFROM m_stream_contents\n"
    "\t\tWHERE main_message_id IN (\n"
    "\t\t\tSELECT id FROM m_stream_messages WHERE project_id = ?\n"
    "\t\t)",
    "SELECT COUNT(*)\n"
    "\t\tFROM m_stream_contents\n"
    "\t\tWHERE main_message_id IN (\n"
    "\t\t\tSELECT id FROM m_stream_messages WHERE project_id = ?\n"
    "\t\t)",
    "INSERT INTO m_stream_contents\n"
    "\t\t(main_message_id, agent_gen_message_id, type, content, formatted_content,\n"
    "\t\tmetadata, message_timestamp, `show`, received_at, created_at)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "content",
    "stream contents",
    kStreamContentColumns,
};

const Table kContextMessages{
    "m_context_messages",
    "SELECT id, main_message_id, ownership, uid, project_id, turn_id,\n"
    "\t\tagent_message_id, sender_id, sender_agent_type, type, source, content,\n"
    "\t\tformatted_content, metadata, message_timestamp, agent_gen_message_id,\n"
    "\t\t`show`, received_at, created_at\n"
    "\t\tFROM m_context_messages WHERE project_id = ?",
    "SELECT COUNT(*)\n\t\tFROM m_context_messages WHERE project_id = ?",
    "INSERT INTO m_context_messages\n"
    "\t\t(main_message_id, ownership, uid, project_id, turn_id, agent_message_id,\n"
    "\t\tsender_id, sender_agent_type, type, source, content, formatted_content,\n"
    "\t\tmetadata, message_timestamp, agent_gen_message_id, `show`, received_at, created_at)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "context message",
    "context messages",
    kContextMessageColumns,
};

const Table kTaskMessages{
    "m_task_messages",
    "SELECT id, main_message_id, uid, project_id, sender_id, sender_agent_type,\n"
    "\t\ttype, message_timestamp, agent_gen_message_id, content, formatted_content,\n"
    "\t\ttask_status, turn_id, agent_message_id, source, metadata, `show`,\n"
    "\t\treceived_at, created_at\n"
    "\t\tFROM m_task_messages WHERE project_id = ?",
    "SELECT COUNT(*)\n\t\tFROM m_task_messages WHERE project_id = ?",
    "INSERT INTO m_task_messages\n"
    "\t\t(main_message_id, uid, project_id, sender_id, sender_agent_type, type,\n"
    "\t\tmessage_timestamp, agent_gen_message_id, content, formatted_content,\n"
    "\t\ttask_status, turn_id, agent_message_id, source, metadata, `show`,\n"
    "\t\treceived_at, created_at)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "task message",
    "task messages",
    kTaskMessageColumns,
};

// Holds addresses, so an entry can be compared by pointer with a named table. The parent table
// must stay at the front, where the tests look for it, and a further table needs the array's size
// raised here and in the header.
const std::array<const Table*, 4> kMessageTables = {&kStreamMessages, &kStreamContents,
                                                    &kContextMessages, &kTaskMessages};

}  // namespace migration
