// The check that catches -source and -target given the wrong way round: the clean-up would
// delete rows that the source cannot give back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/client.h"
#include "support/error.h"

namespace migration {

// Returns the refusal when the target's copy of `projectID` holds messages newer than the newest
// in the source: for every date-time column of the parents that both sides can compare, the
// target's newest value is later than the source's. A column whose newest value is NULL or no
// readable date-time on either side is left out, so neither makes the check refuse. Runs one
// read-only query on the target and, when the target holds a comparable value, one on the
// source; nothing when the target holds none of the project's messages.
support::Result<std::optional<std::string>> newerTargetRefusal(db::Handle& source,
                                                               db::Handle& target,
                                                               uint64_t projectID);

}  // namespace migration
