// What the target's keys and triggers mean for a run that goes ahead: the
// keys whose reach the clean-up must count before it deletes, and the
// warning lines the run writes before step 0 for what the checks could not
// judge or what the target does on its own.
#pragma once

#include <string>
#include <vector>

#include "internal/reaching_keys.h"
#include "internal/schema_facts.h"

namespace migration {

// The foreign keys of `dst` into the four tables whose reach only the rows
// can tell, one entry per key. A key the account may not read the rows of is
// left out (targetWarnings names it), and so is the single-column key of
// m_stream_contents.main_message_id into m_stream_messages.id, which reaches
// only contents the clean-up has deleted before their parents.
std::vector<ReachingKey> reachingKeys(const SideFacts& dst);

// One "Warning: ..." line per trigger of the four tables, per key whose rows
// could not be counted, and one when the keys of other databases could not
// be looked for.
std::vector<std::string> targetWarnings(const SideFacts& dst);

}  // namespace migration
