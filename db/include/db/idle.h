// Work that the caller gives the waits on the network to do while they last, such as redrawing a
// status line: a statement can block for minutes, and a timer signal would interrupt the wait.
#pragma once

#include <chrono>
#include <optional>

namespace db {

struct IdleWork {
  // When the work is next due; nothing while none is. A wait ends its poll by then.
  std::optional<std::chrono::steady_clock::time_point> (*Due)() = nullptr;
  // Does the work if its time has come; called once a poll ends by `Due`.
  void (*Run)() = nullptr;
};

// Gives `work` to every later wait of every connection; none is done until then.
void installIdleWork(IdleWork work);

}  // namespace db
