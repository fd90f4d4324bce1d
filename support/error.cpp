/*
 * Builds the outer error's text before moving the cause into shared, immutable storage.
 */
#include "support/error.h"

namespace support {

Error Error::wrap(std::string_view context, Error cause) {
  Error outer(std::string(context) + ": " + cause.message());
  outer.cause_ = std::make_shared<const Error>(std::move(cause));
  return outer;
}

}  // namespace support
