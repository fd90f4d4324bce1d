#include <fmt/format.h>

#include "migration/steps.h"
#include "migration/target_checks.h"
#include "support/progress.h"

namespace migration {

using support::Result;
using support::Status;

namespace {

Status readStreamMessage(db::Rows& rows, StreamMessage& m) {
  Status st = support::ok();
  // Column positions follow the read statement, which follows the record's field order.
  (st = rows.read(0, m.ID)) && (st = rows.read(1, m.UID)) && (st = rows.read(2, m.ProjectID)) &&
      (st = rows.read(3, m.SenderID)) && (st = rows.read(4, m.SenderAgentType)) &&
      (st = rows.read(5, m.Type)) && (st = rows.readFormattedTimestamp(6, m.MessageTimestamp)) &&
      (st = rows.read(7, m.AgentGenMessageID)) && (st = rows.read(8, m.Content)) &&
      (st = rows.read(9, m.FormattedContent)) && (st = rows.read(10, m.TaskID)) &&
      (st = rows.read(11, m.TaskStatus)) && (st = rows.read(12, m.TurnID)) &&
      (st = rows.read(13, m.AgentMessageID)) && (st = rows.read(14, m.Source)) &&
      (st = rows.read(15, m.Metadata)) && (st = rows.readFormattedTimestamp(16, m.ReceivedAt)) &&
      (st = rows.readFormattedTimestamp(17, m.CreatedAt)) && (st = rows.read(18, m.Show));
  return st;
}

}  // namespace

Result<IdMap> migrateStreamMessages(db::Transaction& txSource, db::Transaction& txTarget,
                                    const MigrationConfig& config) {
  const db::Param queryArgs[] = {db::Param::of(config.ProjectID)};
  auto rows = txSource.query(kSelectStreamMessages, queryArgs);
  if (!rows) return rows.error();

  IdMap oldToNewID;
  // Every field is overwritten by each row's read; reusing the record keeps its buffers.
  StreamMessage m;
  std::optional<db::Statement> insert;
  support::Progress progress("m_stream_messages");

  while (rows->next()) {
    if (auto st = readStreamMessage(*rows, m); !st) return st.error();
    uint64_t uid = config.NewUID.value_or(m.UID.Value);

    const db::Param args[] = {
        db::Param::of(uid),
        db::Param::of(m.ProjectID),
        db::Param::of(m.SenderID),
        db::Param::of(m.SenderAgentType),
        db::Param::of(m.Type),
        db::Param::of(m.MessageTimestamp),
        db::Param::of(m.AgentGenMessageID),
        db::Param::of(m.Content),
        db::Param::of(m.FormattedContent),
        db::Param::of(m.TaskID),
        db::Param::of(m.TaskStatus),
        db::Param::of(m.TurnID),
        db::Param::of(m.AgentMessageID),
        db::Param::of(m.Source),
        db::Param::of(m.Metadata),
        db::Param::of(m.ReceivedAt),
        db::Param::of(m.CreatedAt),
        db::Param::of(m.Show),
    };
    // Prepared at the first insert, so a project without rows sends nothing to the target.
    if (!insert) {
      auto prepared = txTarget.prepare(kInsertStreamMessage);
      if (!prepared) return prepared.error();
      insert.emplace(std::move(*prepared));
    }
    auto result = insert->execute(args);
    if (!result) return result.error();
    if (auto st = refuseChangedValues(txTarget, *result, "m_stream_messages", m.ID.Value); !st) {
      return st.error();
    }
    // An id filled by a trigger or a sequence default is not reported; mapping
    // it as 0 would point every child at no parent.
    if (result->LastInsertId == 0) {
      return support::Error(fmt::format(
          "the target reported no new id for the copy of stream message id {} (is its id filled "
          "by a trigger or a sequence instead of AUTO_INCREMENT?)",
          m.ID.Value));
    }
    oldToNewID.set(m.ID.Value, static_cast<uint64_t>(result->LastInsertId));
    progress.tick();
  }
  if (auto st = rows->err(); !st) return st.error();
  return oldToNewID;
}

}  // namespace migration
