// Writing a whole buffer to a descriptor with nothing but write(2), so that
// signal handlers may call it too.
#pragma once

#include <string_view>

namespace support {

// Writes all of `data` to `fd`, again after an interruption; gives up at the
// first error or at a write that takes nothing, which would only repeat.
void writeAll(int fd, std::string_view data);

}  // namespace support
