// Writing a whole buffer to a descriptor with nothing but write(2), so that
// signal handlers may call it too.
#pragma once

#include <chrono>
#include <string_view>

namespace support {

// Writes all of `data` to `fd`, again after an interruption; gives up at the
// first error or at a write that takes nothing, which would only repeat.
void writeAll(int fd, std::string_view data);

// Writes `data` to `fd` as far as it goes within `bound` in all: a pipe or terminal whose reader
// has stopped takes the room it has and no more. `fd` is non-blocking meanwhile, so a write that
// would wait for room returns instead. For the last words of a process on its way out.
void writeWithin(int fd, std::string_view data, std::chrono::milliseconds bound);

}  // namespace support
