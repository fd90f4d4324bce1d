/*
 * Decides whether a copy must be refused because the sessions' time zones would move or merge its
 * instants. The span of the values in the affected columns is read once through the source
 * transaction, then each side's zone is judged over the span of its own columns, through that
 * side's transaction unless its offset is fixed. The two judgements are compared last, and the
 * first conflict found becomes the refusal text. A failed query comes back as an error, apart from
 * a refusal, and an empty optional means no conflict was found.
 */
#include "internal/zone_span.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

#include "migration/tables.h"
#include "support/integers.h"

namespace migration {
namespace {

using support::Result;
namespace chr = std::chrono;

// Where a TIMESTAMP holds values: CONVERT_TZ leaves a value outside it unconverted.
constexpr chr::sys_seconds kFirstSample = chr::sys_days{chr::year{1970} / 1 / 2};
constexpr chr::sys_seconds kLastSample = chr::sys_days{chr::year{2038} / 1 / 18};
// Less than the shortest month, so no month of the span goes unsampled.
constexpr chr::seconds kSampleStep = chr::days{28};

// A wall-clock text means an instant at most this far from its digits read as UTC.
constexpr int64_t kFarthestOffset = int64_t{14} * 3600;

// Instants in seconds since 1970 UTC.
struct Span {
  // Both stay empty until a value has been read, so an empty bound means there is nothing to
  // judge, not the instant 0.
  std::optional<int64_t> Low, High;

  // Widens this span to cover the other: {7, 8} with {5, 9} added becomes {5, 9}. An empty bound
  // of the other changes nothing.
  void add(const Span& other) {
    if (other.Low && (!Low || *other.Low < *Low)) Low = other.Low;
    if (other.High && (!High || *other.High > *High)) High = other.High;
  }
};

using Spans = std::map<std::pair<std::string_view, std::string_view>, Span>;

// Reads the first and last instant of each column's values, zero dates left out, in one
// statement of the source transaction; the tables are selected as the copy's reads select
// them. A TIMESTAMP gives its instants whatever the session's zone; any other value gives
// its digits, whose instant is known only once a zone reads them.
Result<Spans> readSpans(db::Transaction& tx, const std::vector<SpanColumn>& columns,
                        uint64_t projectID) {
  std::map<std::string_view, std::vector<SpanColumn>> byTable;
  for (const SpanColumn& c : columns) {
    auto& list = byTable[c.Table];
    auto same = [&](const SpanColumn& o) { return o.Column == c.Column; };
    // The caller joins both sides' lists, so a column may come twice; it is selected once, under
    // its first entry.
    if (std::find_if(list.begin(), list.end(), same) == list.end()) list.push_back(c);
  }
  std::string select = "SELECT ";
  std::string from;
  std::vector<values::Param> args;
  for (const Table* table : kMessageTables) {
    auto found = byTable.find(table->Name);
    if (found == byTable.end()) continue;
    std::string inner = "SELECT ";
    for (size_t i = 0; i < found->second.size(); ++i) {
      const SpanColumn& c = found->second[i];
      // MIN or MAX of the column, in seconds since 1970, a zero date left out.
      auto bound = [&c](std::string_view extreme) {
        // UNIX_TIMESTAMP gives 0 for a zero date, which NULLIF hides from MIN and MAX. FLOOR drops
        // a fraction, since parseDecimal below accepts only a sign and digits: 1704880800.25
        // becomes 1704880800.
        return c.Instant
                   ? fmt::format("FLOOR({}(NULLIF(UNIX_TIMESTAMP(`{}`), 0)))", extreme, c.Column)
                   : fmt::format(
                         "TIMESTAMPDIFF(SECOND, '1970-01-01', {}(NULLIF(CAST(`{}` AS "
                         "DATETIME(6)), '0000-00-00 00:00:00')))",
                         extreme, c.Column);
      };
      const std::string low = bound("MIN");
      const std::string high = bound("MAX");
      if (i > 0) inner += ", ";
      inner += fmt::format("{} AS l{}, {} AS h{}", low, i, high, i);
      // "SELECT " is 7 characters long, so a longer text already holds a column and needs the
      // comma.
      if (select.size() > 7) select += ", ";
      // One argument is pushed per table, after its texts are built, so args.size() is the table's
      // number here and in the alias below.
      select += fmt::format("t{0}.l{1}, t{0}.h{1}", args.size(), i);
    }
    // The count's selection is the read's: "SELECT COUNT(*)" and then its FROM and WHERE, here
    // on one line.
    std::string selection;
    // Folds line breaks and tabs into single spaces, with none inside a bracket's edges: "(",
    // newline, tab, "id = ?", newline, ")" becomes "(id = ?)". The count's text must contain
    // "FROM".
    for (char c : table->CountSql.substr(table->CountSql.find("FROM"))) {
      if (c == '\n' || c == '\t') {
        if (!selection.ends_with(' ') && !selection.ends_with('(')) selection += ' ';
      } else {
        if (c == ')' && selection.ends_with(' ')) selection.pop_back();
        selection += c;
      }
    }
    // Each inner select is a bare aggregate and yields one row, so the cross join is one row too,
    // even when a table has no matching rows.
    if (!from.empty()) from += " CROSS JOIN ";
    from += fmt::format("({} {}) AS t{}", inner, selection, args.size());
    args.push_back(values::Param::of(projectID));
  }
  const std::string sql = select + " FROM " + from;
  ASSIGN_OR_RETURN(db::Rows rows, tx.query(sql, args));
  Spans spans;
  if (rows.next()) {
    size_t index = 0;
    // Walks tables and columns in the order that built the select list, low before high, because
    // the cells are matched by position alone.
    for (const Table* table : kMessageTables) {
      auto found = byTable.find(table->Name);
      if (found == byTable.end()) continue;
      for (const SpanColumn& c : found->second) {
        // Digits read as UTC may be 14 hours off either way, so the span is widened at both ends:
        // a low of 1704880800 becomes 1704830400, 50400 seconds earlier.
        const int64_t margin = c.Instant ? 0 : kFarthestOffset;
        Span& span = spans[{table->Name, c.Column}];
        for (auto [end, sign] : {std::pair{&span.Low, -1}, std::pair{&span.High, 1}}) {
          values::NullableText value;
          RETURN_IF_ERROR(rows.read(index++, value));
          // MIN and MAX are NULL when no row, or only NULLs and zero dates, were selected; the
          // bound then stays empty.
          if (!value.Valid) continue;
          if (auto seconds = support::parseDecimal<int64_t>(value.Value, true)) {
            *end = *seconds + sign * margin;
          }
        }
      }
    }
  }
  RETURN_IF_ERROR(rows.status());
  rows.close();
  return spans;
}

// Joins the spans of the given columns; one that was not read adds nothing, and with none found
// the result is empty.
Span spanOf(const Spans& spans, const std::vector<SpanColumn>& columns) {
  Span out;
  for (const SpanColumn& c : columns) {
    auto found = spans.find({c.Table, c.Column});
    if (found != spans.end()) out.add(found->second);
  }
  return out;
}

std::string utcText(chr::sys_seconds t) {
  // Rounds down to midnight, so the rest is a time of day from 0 up to 24 hours: 1704880800 gives
  // 2024-01-10 and 10:00:00.
  const auto days = chr::floor<chr::days>(t);
  const chr::year_month_day date{days};
  const chr::hh_mm_ss clock{t - days};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

// The instants, as UTC texts, at which a session's offset is asked: the span's ends and every
// 28 days between, within the years a TIMESTAMP holds.
std::vector<std::string> samplesOf(const Span& span) {
  std::vector<std::string> samples;
  if (!span.Low || !span.High) return samples;
  const chr::sys_seconds first = std::max(chr::sys_seconds{chr::seconds{*span.Low}}, kFirstSample);
  const chr::sys_seconds last = std::min(chr::sys_seconds{chr::seconds{*span.High}}, kLastSample);
  // After clamping, the ends cross when the whole span lies outside the sampled years, and there
  // is nothing to ask.
  if (first > last) return samples;
  // Stops short of the last instant, which is added once below: a span of 60 days is sampled at
  // days 0, 28, 56 and 60, a single instant once. The widest span gives 889 samples, all sent in
  // one statement.
  for (chr::sys_seconds t = first; t < last; t += kSampleStep) samples.push_back(utcText(t));
  samples.push_back(utcText(last));
  return samples;
}

// The two lists run in parallel: Seconds[i] is the offset at At[i].
struct Offsets {
  std::vector<std::string> At;
  std::vector<std::optional<int64_t>> Seconds;  // east of UTC; nothing where none was given

  // The first sample whose offset differs from the first's.
  std::optional<size_t> change() const {
    // An empty offset equals another empty one and differs from any number, so a zone that answers
    // for only some samples counts as changing.
    for (size_t i = 1; i < Seconds.size(); ++i) {
      if (Seconds[i] != Seconds[0]) return i;
    }
    // All offsets are equal here. If they are equal by being empty, index 0 reports a change, so
    // an unknown zone does not pass as a fixed one.
    if (!Seconds.empty() && !Seconds[0]) return 0;
    return std::nullopt;
  }
};

// Has the server convert each UTC text to the session's zone and takes the difference: 10:00 shown
// as 12:00 gives 7200. The samples must not be empty, or the select list would be.
Result<Offsets> sampleOffsets(db::Transaction& tx, std::vector<std::string> samples) {
  Offsets out;
  out.At = std::move(samples);
  std::string sql = "SELECT ";
  std::vector<values::Param> args;
  for (size_t i = 0; i < out.At.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "TIMESTAMPDIFF(SECOND, ?, CONVERT_TZ(?, '+00:00', @@session.time_zone))";
    // The views point into out.At, which already owns the texts and is not changed before the
    // query has run.
    args.push_back(values::Param::of(std::string_view(out.At[i])));
    args.push_back(values::Param::of(std::string_view(out.At[i])));
  }
  ASSIGN_OR_RETURN(db::Rows rows, tx.query(sql, args));
  // Filled with empty offsets first, so a missing row or a NULL cell reads as no offset.
  out.Seconds.assign(out.At.size(), std::nullopt);
  if (rows.next()) {
    for (size_t i = 0; i < out.At.size(); ++i) {
      values::NullableText value;
      RETURN_IF_ERROR(rows.read(i, value));
      if (!value.Valid) continue;
      if (auto parsed = support::parseDecimal<int64_t>(value.Value, true)) out.Seconds[i] = *parsed;
    }
  }
  RETURN_IF_ERROR(rows.status());
  rows.close();
  return out;
}

std::string offsetText(std::optional<int64_t> seconds) {
  if (!seconds) return "no offset";
  // The sign is taken off first, since dividing a negative number would put a minus into each
  // field: -12600 gives "-03:30". Seconds show only when there are some: 1172 gives "+00:19:32".
  const int64_t magnitude = *seconds < 0 ? -*seconds : *seconds;
  std::string text =
      fmt::format("{}{:02}:{:02}", *seconds < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  if (magnitude % 60 != 0) text += fmt::format(":{:02}", magnitude % 60);
  return text;
}

// What one judged side's sampling found: its one offset, or where it changes.
struct Judged {
  // At most one of the two is set; neither is when the side was not judged or had no instant to
  // sample.
  std::optional<int64_t> Offset;
  std::optional<std::string> Change;  // "+00:00 at 2024-01-10 10:00:00 UTC, +01:00 at ..."
};

Result<Judged> judgeSide(db::Transaction& tx, const ZoneSide& side, const Span& span) {
  Judged out;
  // A fixed offset needs no query: 330 minutes become 19800 seconds.
  if (side.FixedMinutes) {
    out.Offset = int64_t{*side.FixedMinutes} * 60;
    return out;
  }
  std::vector<std::string> samples = samplesOf(span);
  if (samples.empty()) return out;
  ASSIGN_OR_RETURN(const Offsets offsets, sampleOffsets(tx, std::move(samples)));
  if (auto i = offsets.change()) {
    out.Change = fmt::format("{} at {} UTC, {} at {} UTC", offsetText(offsets.Seconds[0]),
                             offsets.At[0], offsetText(offsets.Seconds[*i]), offsets.At[*i]);
  } else {
    out.Offset = offsets.Seconds[0];
  }
  return out;
}

// Needs side.Where and judged.Change to be set, as both are dereferenced.
std::string changingZoneLine(const ZoneSide& side, const char* name, const Judged& judged,
                             bool bothJudged) {
  return fmt::format(
      "Column {}, and the {} session's time zone ({}) is not one fixed offset over the project's "
      "TIMESTAMP values ({}), so values where its clocks change could move or merge; give {} "
      "time_zone=%27%2B00%3A00%27",
      *side.Where, name, side.Zone, *judged.Change,
      bothJudged ? "both strings" : fmt::format("the {} string", name));
}

}  // namespace

Result<std::optional<std::string>> zoneSpanRefusal(db::Transaction& txSource,
                                                   db::Transaction& txTarget,
                                                   const TimestampZones& zones,
                                                   uint64_t projectID) {
  auto sampled = [](const ZoneSide& side) { return side.Where && !side.FixedMinutes; };
  // Without a side to sample nothing is queried; two fixed offsets are not compared here.
  if (!sampled(zones.Source) && !sampled(zones.Target)) return std::nullopt;

  std::vector<SpanColumn> columns = zones.Source.Columns;
  columns.insert(columns.end(), zones.Target.Columns.begin(), zones.Target.Columns.end());
  // The target's columns are measured in the source too, since the values to be copied are there.
  ASSIGN_OR_RETURN_WRAPPED(const auto spans, "failed to read the span of the TIMESTAMP values",
                           readSpans(txSource, columns, projectID));

  Judged source, target;
  if (zones.Source.Where) {
    ASSIGN_OR_RETURN_WRAPPED(
        source, "failed to sample the source session's time zone",
        judgeSide(txSource, zones.Source, spanOf(spans, zones.Source.Columns)));
  }
  if (zones.Target.Where) {
    ASSIGN_OR_RETURN_WRAPPED(
        target, "failed to sample the target session's time zone",
        judgeSide(txTarget, zones.Target, spanOf(spans, zones.Target.Columns)));
  }
  const bool bothJudged = zones.Source.Where && zones.Target.Where;
  // Tested before the single sides, since one shared zone loses only the repeated hour: when
  // clocks go from +02:00 back to +01:00, 00:30 and 01:30 UTC both read 02:30.
  if (source.Change && target.Change && zones.Source.Zone == zones.Target.Zone) {
    return fmt::format(
        "Column {}, and the source and target sessions' time zone ({}) is not one fixed offset, "
        "so instants an hour apart where its clocks go back would arrive as one; give both "
        "strings time_zone=%27%2B00%3A00%27",
        *zones.Source.Where, zones.Source.Zone);
  }
  if (source.Change) return changingZoneLine(zones.Source, "source", source, bothJudged);
  if (target.Change) return changingZoneLine(zones.Target, "target", target, bothJudged);
  // Neither side changes from here on, so one offset each is left to compare, and it matters only
  // if a column that both sides' zones touch holds a value.
  const Span both = spanOf(spans, zones.BothColumns);
  if (zones.BothWhere && both.Low && source.Offset != target.Offset) {
    return fmt::format(
        "Column {}, and the source session's time zone ({}) and the target's ({}) are not at one "
        "offset ({} and {}), so its instants would move; give both strings the same time_zone, "
        "for example time_zone=%27%2B00%3A00%27",
        *zones.BothWhere, zones.Source.Zone, zones.Target.Zone, offsetText(source.Offset),
        offsetText(target.Offset));
  }
  return std::nullopt;
}

}  // namespace migration
