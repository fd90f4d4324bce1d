// Error is the one failure type of the tool: a message, and a code where a caller must tell one
// failure from another. Wrapping puts "context: " in front of the cause's message and keeps its
// code, so the outermost message always reads as the whole chain.
//
// A failure is passed up with the macros below, in a function that returns a Result or a Status:
//   RETURN_IF_ERROR(rows.status());
//   RETURN_IF_ERROR_WRAPPED("failed to commit", tx.commit());
//   ASSIGN_OR_RETURN(db::Rows rows, tx.query(sql, args));
//   ASSIGN_OR_RETURN_WRAPPED(auto count, "failed to count", countRows(tx));
// The context is evaluated only when the expression fails.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace support {

class Error {
 public:
  enum class Code {
    Failed,
    // The server answered the COMMIT with an error: the transaction did not commit. A commit
    // whose answer was lost is only Failed, as it may have.
    CommitRefused,
  };

  explicit Error(std::string message, Code code = Code::Failed)
      : message_(std::move(message)), code_(code) {}

  // Returns an error reading "context: <cause's message>", with the cause's code.
  static Error wrap(std::string_view context, const Error& cause);

  const std::string& message() const { return message_; }
  Code code() const { return code_; }

 private:
  std::string message_;
  Code code_;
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

#define SUPPORT_ERROR_CONCAT_(a, b) a##b
#define SUPPORT_ERROR_CONCAT(a, b) SUPPORT_ERROR_CONCAT_(a, b)
#define SUPPORT_ERROR_TEMP SUPPORT_ERROR_CONCAT(supportResult_, __COUNTER__)

// A named Result passed in is bound, not copied, and keeps its error; a temporary's is moved.
#define RETURN_IF_ERROR(...) SUPPORT_RETURN_IF_ERROR_(SUPPORT_ERROR_TEMP, __VA_ARGS__)
#define SUPPORT_RETURN_IF_ERROR_(tmp, ...)             \
  do {                                                 \
    if (auto&& tmp = (__VA_ARGS__); !tmp) {            \
      return std::forward<decltype(tmp)>(tmp).error(); \
    }                                                  \
  } while (false)

#define RETURN_IF_ERROR_WRAPPED(context, ...) \
  SUPPORT_RETURN_IF_ERROR_WRAPPED_(SUPPORT_ERROR_TEMP, context, __VA_ARGS__)
#define SUPPORT_RETURN_IF_ERROR_WRAPPED_(tmp, context, ...)  \
  do {                                                       \
    if (auto&& tmp = (__VA_ARGS__); !tmp) {                  \
      return ::support::Error::wrap((context), tmp.error()); \
    }                                                        \
  } while (false)

// `lhs` is a declaration (its type is not split by commas) or an lvalue; it receives the value
// moved out of the Result.
#define ASSIGN_OR_RETURN(lhs, ...) SUPPORT_ASSIGN_OR_RETURN_(SUPPORT_ERROR_TEMP, lhs, __VA_ARGS__)
#define SUPPORT_ASSIGN_OR_RETURN_(tmp, lhs, ...) \
  auto tmp = (__VA_ARGS__);                      \
  if (!tmp) return std::move(tmp).error();       \
  lhs = std::move(*tmp)

#define ASSIGN_OR_RETURN_WRAPPED(lhs, context, ...) \
  SUPPORT_ASSIGN_OR_RETURN_WRAPPED_(SUPPORT_ERROR_TEMP, lhs, context, __VA_ARGS__)
#define SUPPORT_ASSIGN_OR_RETURN_WRAPPED_(tmp, lhs, context, ...)  \
  auto tmp = (__VA_ARGS__);                                        \
  if (!tmp) return ::support::Error::wrap((context), tmp.error()); \
  lhs = std::move(*tmp)
