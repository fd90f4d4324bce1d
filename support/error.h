// Error is the one failure type of the tool: a message plus an optional inner
// cause. Wrapping puts "context: " in front of the cause's full text, so the
// outermost message always reads as the whole chain, while the cause stays
// reachable for callers that need to look at it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace support {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Returns an error reading "context: <cause's message>" that keeps `cause` as its inner error.
  static Error wrap(std::string_view context, Error cause);

  const std::string& message() const { return message_; }
  // Returns the inner error, or nullptr when this error has no cause.
  const Error* cause() const { return cause_.get(); }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(Error error) : std::expected<T, Error>(std::unexpect, std::move(error)) {}
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace support
