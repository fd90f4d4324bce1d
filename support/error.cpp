/*
 * Joins context and message at once, so no cause is kept.
 */
#include "support/error.h"

namespace support {

Error Error::wrap(std::string_view context, const Error& cause) {
  return Error(std::string(context) + ": " + cause.message(), cause.code());
}

}  // namespace support
