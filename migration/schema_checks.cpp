#include "migration/schema_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "internal/bound_value.h"
#include "internal/plan_parts.h"
#include "internal/schema_facts.h"
#include "internal/schema_refusals.h"
#include "internal/session_refusals.h"
#include "internal/session_settings.h"
#include "internal/target_findings.h"
#include "internal/target_judgement.h"
#include "internal/type_text.h"
#include "migration/tables.h"
#include "support/ascii_case.h"

namespace migration {
namespace {

using support::Error;
using support::Result;

bool sameName(std::string_view a, std::string_view b, bool foldCase) {
  return foldCase ? support::equalsIgnoringAsciiCase(a, b) : a == b;
}

// Nodes of one cluster replicate each other's writes: one database to the clean-up.
bool sameClusterDatabase(const SideFacts& src, const SideFacts& dst) {
  return !src.ClusterState.empty() && src.ClusterState == dst.ClusterState && src.Database &&
         dst.Database && sameName(*src.Database, *dst.Database, src.FoldCase || dst.FoldCase);
}

const TableFacts* findTable(const SideFacts& side, const Table& table) {
  auto found = side.Tables.find(std::string(table.Name));
  return found == side.Tables.end() ? nullptr : &found->second;
}

const ColumnFacts* findColumn(const TableFacts* table, const Column& column) {
  if (!table) return nullptr;
  auto found = table->Columns.find(support::asciiLowered(column.Name));
  return found == table->Columns.end() ? nullptr : &found->second;
}

// What the run reads and binds, beyond the two sides' facts.
struct RunReads {
  bool ParseTime = false;
  bool TextProtocol = false;
  std::optional<uint64_t> NewUID;
  // The ids the target assigns its parents, which the children are bound with.
  std::pair<long double, long double> ParentIDs;
};

// What the copy binds for `column`: the replacement uid and the target's new
// parent ids whatever the source holds, every other value as read.
std::optional<BoundValue> boundFor(const Column& column, const ColumnFacts* s,
                                   const RunReads& reads) {
  if (column.Role == ColumnRole::Uid && reads.NewUID) {
    return boundInteger(static_cast<long double>(*reads.NewUID),
                        static_cast<long double>(*reads.NewUID));
  }
  if (column.Role == ColumnRole::MainMessageID) {
    return boundInteger(reads.ParentIDs.first, reads.ParentIDs.second);
  }
  if (!s) return std::nullopt;
  return boundValue(s->Type, column.Kind, column.Role == ColumnRole::Normalised, reads.ParseTime);
}

// What the target column does with the value the copy binds into it, for a column the insert
// names and binds a value for; nothing for any other.
std::optional<Judgement> targetJudgement(const Column& column, const ColumnFacts* s,
                                         const ColumnFacts* t, const RunReads& reads) {
  const bool inserted = column.Role != ColumnRole::ID && column.Role != ColumnRole::MappedID;
  if (!t || !inserted) return std::nullopt;
  auto bound = boundFor(column, s, reads);
  if (!bound) return std::nullopt;
  return judgeTarget(*bound, t->Type);
}

// What the copy must do to a column's bound text on its way into the target, for a column no
// check refused; nothing where it binds every value as read.
std::optional<TextBind> columnBind(const Column& column, const ColumnFacts* s, const ColumnFacts* t,
                                   const RunReads& reads) {
  std::optional<Judgement> judged = targetJudgement(column, s, t, reads);
  if (!judged) return std::nullopt;
  TextBind bind = std::move(judged->Bind);
  // A NULL into TIMESTAMP NOT NULL is stored as the current time, with no condition.
  bind.NullFails =
      !t->Nullable && typeFamily(t->Type) == Family::Timestamp &&
      (column.Kind == ValueKind::NullableText || column.Kind == ValueKind::NullableInt32);
  const Family sourceFamily = s ? typeFamily(s->Type) : Family::Other;
  bind.DateTimeAsText =
      reads.ParseTime && column.Role != ColumnRole::Normalised &&
      (column.Kind == ValueKind::Text || column.Kind == ValueKind::NullableText) &&
      (sourceFamily == Family::Date || sourceFamily == Family::DateTime ||
       sourceFamily == Family::Timestamp);
  if (bind.Applies == TextBind::Rule::AsRead && !bind.NullFails && !bind.DateTimeAsText) {
    return std::nullopt;
  }
  return bind;
}

// What one column's two definitions and the source session refuse; `s` and
// `t` are nothing where that side lacks the column.
std::optional<std::string> columnRefusal(const Table& table, size_t index, const ColumnFacts* s,
                                         const ColumnFacts* t, const SideFacts& src,
                                         const SideFacts& dst, const RunReads& reads) {
  const Column& column = table.Columns[index];
  const bool replaced = column.Role == ColumnRole::Uid && reads.NewUID;
  if (s && reads.TextProtocol && !replaced && typeFamily(s->Type) == Family::Float) {
    return floatTextRefusal(table, column, *s);
  }
  if (auto judged = targetJudgement(column, s, t, reads); judged && judged->Why) {
    static const ColumnFacts kNone{"none", std::nullopt, ""};
    return definitionRefusal(table, column, s ? *s : kNone, *t, *judged->Why);
  }
  if (s && s->Charset && !carriesCharacters(src.ResultsCharset, *s->Charset)) {
    return charactersRefusal(table, column, *s->Charset, *src.ResultsCharset);
  }
  if (s && t) {
    if (auto line = paddedCharRefusal(table, column, *s, *t, src)) return line;
  }
  if (s) return readingRefusal(table, column, *s, t, src, dst);
  return std::nullopt;
}

// Which sides' sessions a TIMESTAMP column of the copy passes through, and with which values.
struct TimestampSeen {
  TimestampZones& Zones;

  void note(const Table& table, const Column& column, const ColumnFacts* s, const ColumnFacts* t) {
    const bool inSource = s && typeFamily(s->Type) == Family::Timestamp;
    const bool inTarget = t && typeFamily(t->Type) == Family::Timestamp;
    // A column the source lacks sends no value through the target's zone.
    if (!s) return;
    const SpanColumn values{table.Name, column.Name, inSource};
    for (auto [in, side, name] : {std::tuple{inSource, &Zones.Source, "source"},
                                  std::tuple{inTarget, &Zones.Target, "target"}}) {
      if (!in) continue;
      if (!side->Where) {
        side->Where = fmt::format("{}.{} is TIMESTAMP on the {}", table.Name, column.Name, name);
      }
      side->Columns.push_back(values);
    }
    if (inSource && inTarget) {
      if (!Zones.BothWhere) {
        Zones.BothWhere = fmt::format("{}.{} is TIMESTAMP on the source", table.Name, column.Name);
      }
      Zones.BothColumns.push_back(values);
    }
  }
};

// The tables' and columns' checks in the copy's order; the first refusal wins.
std::optional<std::string> tablesRefusal(const SideFacts& src, const SideFacts& dst,
                                         const RunReads& reads, TimestampSeen& timestamps,
                                         TextBinds& binds, std::vector<MissingColumn>& missing) {
  for (const Table* table : kMessageTables) {
    const TableFacts* targetTable = findTable(dst, *table);
    const TableFacts* sourceTable = findTable(src, *table);
    // The clean-up deletes from every table, and would fail there after the deletions before it.
    if (!targetTable) return missingTargetTableRefusal(*table);
    if (auto line = tableRefusal(*table, *targetTable)) return line;
    if (auto line = idRefusal(*table, *targetTable)) return line;
    for (size_t i = 0; i < table->Columns.size(); ++i) {
      const Column& column = table->Columns[i];
      const ColumnFacts* s = findColumn(sourceTable, column);
      const ColumnFacts* t = findColumn(targetTable, column);
      // Whether the copy reaches the column only the rows can tell; a missing source column is
      // left to the read statement, which fails by itself.
      if (!t && column.Role != ColumnRole::ID && column.Role != ColumnRole::MappedID) {
        missing.push_back({table->Name, column.Name});
      }
      if (auto line = columnRefusal(*table, i, s, t, src, dst, reads)) return line;
      if (auto bind = columnBind(column, s, t, reads)) {
        binds.Columns.push_back({table->Name, i, std::move(*bind)});
      }
      timestamps.note(*table, column, s, t);
    }
  }
  return std::nullopt;
}

// The range of the ids the target's AUTO_INCREMENT gives its parents.
std::pair<long double, long double> parentIDs(const SideFacts& dst) {
  const std::pair<long double, long double> any{1, 18446744073709551615.0L};
  const TableFacts* parents = findTable(dst, kStreamMessages);
  for (const Column& column : kStreamMessages.Columns) {
    if (column.Role != ColumnRole::MappedID) continue;
    const ColumnFacts* id = findColumn(parents, column);
    if (!id) return any;
    auto range = integerRange(id->Type);
    if (!range) return any;
    return {1, std::min(range->second, any.second)};
  }
  return any;
}

void nameZone(ZoneSide& side, const SideFacts& facts) {
  side.Zone = zoneText(facts);
  side.FixedMinutes = fixedOffsetMinutes(facts.TimeZone);
}

}  // namespace

Result<Checked> checkSchemas(db::Handle& source, db::Handle& target,
                             std::optional<uint64_t> newUID) {
  ASSIGN_OR_RETURN_WRAPPED(const SideFacts src, "source", readSideFacts(source, false));
  ASSIGN_OR_RETURN_WRAPPED(const SideFacts dst, "target", readSideFacts(target, true));

  if (sameClusterDatabase(src, dst)) return Refusal{src.Database, {}};
  // A row limit also cuts short the answers the checks below judge.
  if (auto line = selectLimitRefusal(src, true)) return Refusal{{}, *line};
  if (auto line = selectLimitRefusal(dst, false)) return Refusal{{}, *line};
  if (auto line = targetSessionRefusal(dst)) return Refusal{{}, *line};
  const RunReads reads{source.parsesTime(), source.readsText(), newUID, parentIDs(dst)};
  auto plan = std::make_unique<PlanParts>();
  TimestampZones& zones = plan->Zones;
  TimestampSeen timestamps{zones};
  if (auto line =
          tablesRefusal(src, dst, reads, timestamps, plan->Binds, plan->MissingTargetColumns)) {
    return Refusal{{}, *line};
  }
  nameZone(zones.Source, src);
  nameZone(zones.Target, dst);
  // Two zones written as offsets are judged here; any other is judged by its offsets over the
  // project's values, inside the run's transactions.
  if (zones.BothWhere && zones.Source.FixedMinutes && zones.Target.FixedMinutes &&
      *zones.Source.FixedMinutes != *zones.Target.FixedMinutes) {
    return Refusal{{}, zoneRefusal(*zones.BothWhere, src, dst)};
  }
  plan->TargetLogsStatements = dst.LogsStatements;
  plan->ReachingKeys = reachingKeys(dst);
  plan->Warnings = targetWarnings(dst);
  return CopyPlan(std::move(plan));
}

}  // namespace migration
