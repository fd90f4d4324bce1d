#include "migration/tables.h"

namespace migration {

const std::string_view kSelectStreamMessages =
    "SELECT id, uid, project_id, sender_id, sender_agent_type, type,\n"
    "\t\tmessage_timestamp, agent_gen_message_id, content, formatted_content,\n"
    "\t\ttask_id, task_status, turn_id, agent_message_id, source, metadata,\n"
    "\t\treceived_at, created_at, `show`\n"
    "\t\tFROM m_stream_messages WHERE project_id = ?";

const std::string_view kInsertStreamMessage =
    "INSERT INTO m_stream_messages\n"
    "\t\t(uid, project_id, sender_id, sender_agent_type, type, message_timestamp,\n"
    "\t\tagent_gen_message_id, content, formatted_content, task_id, task_status,\n"
    "\t\tturn_id, agent_message_id, source, metadata, received_at, created_at, `show`)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

namespace {

using K = ValueKind;
using R = ColumnRole;

// id, main_message_id, agent_gen_message_id, type, content, formatted_content,
// metadata, message_timestamp, show, received_at, created_at
constexpr ColumnSpec kStreamContentColumns[] = {
    {K::UInt64, R::Id},          {K::UInt64, R::MainMessageId}, {K::NullableText, R::Plain},
    {K::Text, R::Plain},         {K::Text, R::Plain},           {K::Text, R::Plain},
    {K::NullableText, R::Plain}, {K::Text, R::Normalised},      {K::Int64, R::Plain},
    {K::Text, R::Normalised},    {K::Text, R::Normalised},
};

// id, main_message_id, ownership, uid, project_id, turn_id, agent_message_id,
// sender_id, sender_agent_type, type, source, content, formatted_content,
// metadata, message_timestamp, agent_gen_message_id, show, received_at, created_at
constexpr ColumnSpec kContextMessageColumns[] = {
    {K::UInt64, R::Id},          {K::UInt64, R::MainMessageId}, {K::Text, R::Plain},
    {K::UInt64, R::Uid},         {K::UInt64, R::Plain},         {K::NullableInt32, R::Plain},
    {K::NullableText, R::Plain}, {K::NullableText, R::Plain},   {K::NullableText, R::Plain},
    {K::Text, R::Plain},         {K::Text, R::Plain},           {K::NullableText, R::Plain},
    {K::NullableText, R::Plain}, {K::NullableText, R::Plain},   {K::Text, R::Normalised},
    {K::NullableText, R::Plain}, {K::Int64, R::Plain},          {K::Text, R::Normalised},
    {K::Text, R::Normalised},
};

// id, main_message_id, uid, project_id, sender_id, sender_agent_type, type,
// message_timestamp, agent_gen_message_id, content, formatted_content,
// task_status, turn_id, agent_message_id, source, metadata, show, received_at, created_at
constexpr ColumnSpec kTaskMessageColumns[] = {
    {K::UInt64, R::Id},           {K::UInt64, R::MainMessageId}, {K::UInt64, R::Uid},
    {K::UInt64, R::Plain},        {K::NullableText, R::Plain},   {K::NullableText, R::Plain},
    {K::Text, R::Plain},          {K::Text, R::Normalised},      {K::NullableText, R::Plain},
    {K::Text, R::Plain},          {K::Text, R::Plain},           {K::NullableText, R::Plain},
    {K::NullableInt32, R::Plain}, {K::NullableText, R::Plain},   {K::NullableText, R::Plain},
    {K::NullableText, R::Plain},  {K::Int64, R::Plain},          {K::Text, R::Normalised},
    {K::Text, R::Normalised},
};

}  // namespace

const ChildTable kStreamContents{
    "m_stream_contents",
    "SELECT id, main_message_id, agent_gen_message_id, type, content,\n"
    "\t\tformatted_content, metadata, message_timestamp, `show`, received_at, created_at\n"
    "\t\tFROM m_stream_contents\n"
    "\t\tWHERE main_message_id IN (\n"
    "\t\t\tSELECT id FROM m_stream_messages WHERE project_id = ?\n"
    "\t\t)",
    "INSERT INTO m_stream_contents\n"
    "\t\t(main_message_id, agent_gen_message_id, type, content, formatted_content,\n"
    "\t\tmetadata, message_timestamp, `show`, received_at, created_at)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "content",
    kStreamContentColumns,
};

const ChildTable kContextMessages{
    "m_context_messages",
    "SELECT id, main_message_id, ownership, uid, project_id, turn_id,\n"
    "\t\tagent_message_id, sender_id, sender_agent_type, type, source, content,\n"
    "\t\tformatted_content, metadata, message_timestamp, agent_gen_message_id,\n"
    "\t\t`show`, received_at, created_at\n"
    "\t\tFROM m_context_messages WHERE project_id = ?",
    "INSERT INTO m_context_messages\n"
    "\t\t(main_message_id, ownership, uid, project_id, turn_id, agent_message_id,\n"
    "\t\tsender_id, sender_agent_type, type, source, content, formatted_content,\n"
    "\t\tmetadata, message_timestamp, agent_gen_message_id, `show`, received_at, created_at)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "context message",
    kContextMessageColumns,
};

const ChildTable kTaskMessages{
    "m_task_messages",
    "SELECT id, main_message_id, uid, project_id, sender_id, sender_agent_type,\n"
    "\t\ttype, message_timestamp, agent_gen_message_id, content, formatted_content,\n"
    "\t\ttask_status, turn_id, agent_message_id, source, metadata, `show`,\n"
    "\t\treceived_at, created_at\n"
    "\t\tFROM m_task_messages WHERE project_id = ?",
    "INSERT INTO m_task_messages\n"
    "\t\t(main_message_id, uid, project_id, sender_id, sender_agent_type, type,\n"
    "\t\tmessage_timestamp, agent_gen_message_id, content, formatted_content,\n"
    "\t\ttask_status, turn_id, agent_message_id, source, metadata, `show`,\n"
    "\t\treceived_at, created_at)\n"
    "\t\tVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
    "task message",
    kTaskMessageColumns,
};

}  // namespace migration
