// What a target may do to a row without failing the insert, and the copy must
// not let pass: change a value, or give no id.
#pragma once

#include <cstdint>
#include <string_view>

#include "db/client.h"
#include "support/error.h"

namespace migration {

// Fails when the insert that gave `result` drew a condition of level Warning
// or Error (a target without a strict sql_mode truncates or clamps the value
// instead of refusing it) or a note that a value was cut, or when SHOW
// WARNINGS lists fewer conditions than the insert counted; other notes pass.
// Asks the server only when it counted a condition, so a clean insert costs
// nothing.
support::Status refuseChangedValues(db::Transaction& txTarget, const db::ExecResult& result,
                                    std::string_view table, uint64_t sourceID);

// Returns the id the insert that gave `result` received; fails when the target
// reported none for the copy of `rowWord` id `sourceID`.
support::Result<uint64_t> reportedNewID(const db::ExecResult& result, std::string_view rowWord,
                                        uint64_t sourceID);

}  // namespace migration
