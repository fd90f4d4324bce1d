// The check that catches -source and -target given the wrong way round: the clean-up would
// delete rows that the source cannot give back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "db/client.h"
#include "support/error.h"

namespace migration {

// How the copy reads the parents' message_timestamp, received_at and created_at, in that order:
// true where it reads a date-time column as a time value (parseTime), whose fraction it cuts
// and whose zero date it writes as 0001-01-01 00:00:00.
struct CopiedDateTimes {
  std::array<bool, 3> AsTimeValue{};
};

// Returns the refusal when the target's copy of `projectID` holds a message newer than the copy
// would write from the source: for any date-time column of the parents, the target's newest value
// is later than the newest value the copy would write from the source, a NULL lower than every
// value. A re-run over the tool's own copy is never later. Runs one read-only query on the
// target and, when the target holds a value that is not NULL, one on the source; nothing when
// the target holds none of the project's messages or the source none (the clean-up's rule of
// the empty source decides that run).
support::Result<std::optional<std::string>> newerTargetRefusal(db::Handle& source,
                                                               db::Handle& target,
                                                               uint64_t projectID,
                                                               const CopiedDateTimes& copied);

}  // namespace migration
