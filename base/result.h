#pragma once
// Errors travel as values: every operation that can fail returns a Result.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace base {

// What a failure means to the person who asked, where the layer that failed can tell: replies
// and retries decide on it, never on the words of the message (which are for the log).
enum class Cause {
  unknown,
  carAsleep,      // the car is asleep or offline
  signedOnly,     // the car takes only signed commands
  rateLimited,    // Tesla limits the requests; `detail` is the Retry-After when given
  accountPaused,  // Tesla has paused the account over its limits; `detail` as above
  linkRefused,    // Tesla refused the token or its renewal: the account must be linked again
  carRefused,     // the car refused the command; `detail` is Tesla's reason ("not_charging")
  unreachable,    // no answer from Tesla: name lookup, connection, TLS or time-out
};

struct Error {
  Error() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a message alone is the common failure.
  Error(std::string message, Cause cause = Cause::unknown, std::string detail = {})
      : message(std::move(message)), cause(cause), detail(std::move(detail)) {}

  std::string message;
  Cause cause = Cause::unknown;
  std::string detail;
};

// std::expected with the attribute libstdc++ 12 leaves off: a caller that drops a Result, and so
// its error, does not compile (-Werror=unused-result), whichever function returned it.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

inline std::unexpected<Error> fail(Cause cause, std::string message, std::string detail = {}) {
  return std::unexpected(Error{std::move(message), cause, std::move(detail)});
}

// The same failure with more words in front; what it means is kept.
inline std::unexpected<Error> failWithin(std::string_view context, const Error& inner) {
  return std::unexpected(Error{std::string(context) + inner.message, inner.cause, inner.detail});
}

}  // namespace base
