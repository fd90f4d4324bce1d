// The check that catches -source and -target given the wrong way round: the clean-up would
// delete rows that the source cannot give back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "db/client.h"
#include "support/error.h"

namespace migration {

// Returns the refusal when the target's copy of `projectID` holds a message newer than any the
// copy would write from the source: in any date-time column of the parents, the target's newest
// value is later than the source's newest, NULL lower than every value and a source's zero date
// taken as the 0001-01-01 00:00:00 the copy may write for it. A re-run over the tool's own copy
// is never later, as the copy cuts fractions and never adds any. Runs one read-only query on the
// target and, when the target holds a value that is not NULL, one on the source; nothing when the
// target holds none of the project's messages or the source none (the clean-up's rule of the
// empty source decides that run).
support::Result<std::optional<std::string>> newerTargetRefusal(db::Handle& source,
                                                               db::Handle& target,
                                                               uint64_t projectID);

}  // namespace migration
