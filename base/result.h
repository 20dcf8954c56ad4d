#pragma once
// Errors travel as values: every operation that can fail returns a Result.
#include <expected>
#include <string>
#include <utility>

namespace base {

struct Error {
  std::string message;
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

}  // namespace base
