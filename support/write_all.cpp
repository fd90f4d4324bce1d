/*
 * Loops over write(2) because one call may take only part of the data; the next sends the rest.
 */
#include "support/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace support {

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace support
