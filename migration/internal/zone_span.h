// The judgement of the sessions' zones by the offsets they keep over the
// project's TIMESTAMP values, made inside the run's transactions before
// anything is deleted: the span of those values is read as the source
// transaction's first statement, so it is the span of what the copy then
// reads, and each judged session's offset is asked with CONVERT_TZ from UTC
// at the span's ends and every 28 days between (no privilege on the zone
// tables needed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/client.h"
#include "internal/timestamp_zones.h"
#include "support/error.h"

namespace migration {

// Returns the line the run refuses with when a judged session's offset changes within the span,
// or when a column TIMESTAMP on both sides would be read and written at two offsets; nothing
// otherwise. Sends nothing where `zones` needs no sampling: no TIMESTAMP column, or only
// sessions whose zone is written as an offset.
support::Result<std::optional<std::string>> zoneSpanRefusal(db::Transaction& txSource,
                                                            db::Transaction& txTarget,
                                                            const TimestampZones& zones,
                                                            uint64_t projectID);

}  // namespace migration
