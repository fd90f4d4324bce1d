// Which sessions' zones the run must judge by the offsets they keep over the
// project's TIMESTAMP values, as the checks before the run found from the two
// sides' column types and sessions. A TIMESTAMP is read and written through
// its session's zone; a DATETIME never is, so only a side with a TIMESTAMP
// column of the copy is judged, and the two offsets must agree only where a
// column is TIMESTAMP on both sides.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace migration {

// A source column whose values pass through a TIMESTAMP on their way.
struct SpanColumn {
  std::string_view Table;
  std::string_view Column;
  bool Instant = false;  // TIMESTAMP on the source: its values are instants, not digits
};

struct ZoneSide {
  // Set when the side has a TIMESTAMP column of the copy: "m_stream_messages.created_at is
  // TIMESTAMP on the source", the first in the copy's order.
  std::optional<std::string> Where;
  // The session's zone as a line names it: "Europe/Berlin", "SYSTEM, the server's UTC".
  std::string Zone;
  // Minutes east of UTC where the session's zone is written as an offset ("+05:00"), which no
  // span can change; nothing where its offsets must be sampled.
  std::optional<int> FixedMinutes;
  // The source columns whose values this side's session reads or writes as TIMESTAMP.
  std::vector<SpanColumn> Columns;
};

struct TimestampZones {
  ZoneSide Source;
  ZoneSide Target;
  // The first column TIMESTAMP on both sides, whose instants keep only at one offset on both.
  std::optional<std::string> BothWhere;
  std::vector<SpanColumn> BothColumns;

  // True when a TIMESTAMP column is in the copy, so the run reads the span of its values.
  bool any() const { return Source.Where || Target.Where; }
};

}  // namespace migration
