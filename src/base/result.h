#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace halvora {

// An error as a value: a human-readable message, and a code where the
// failure has one (an errno, an HTTP status, ...).
struct Error {
  std::string message;
  std::optional<int> code;

  Error() = default;
  explicit Error(std::string msg, std::optional<int> c = std::nullopt)
      : message(std::move(msg)), code(c) {}

  // The operating system's message for `errnum` followed by
  // " (os error N)", the way every system error is reported.
  static Error FromErrno(int errnum);
  // Same, with what was being attempted in front: "<context>: <os message>".
  static Error FromErrno(std::string_view context, int errnum);

  // A copy of this error whose message has `context` and ": " in front.
  [[nodiscard]] Error WithContext(std::string_view context) const;

  friend bool operator==(const Error&, const Error&) = default;
};

// Every fallible operation returns Result<T>. Functions returning it are
// marked [[nodiscard]] so that an ignored failure is a compile warning.
template <typename T>
using Result = std::expected<T, Error>;

// `return Fail("...")` from any function returning Result<T>.
[[nodiscard]] inline std::unexpected<Error> Fail(
    std::string message, std::optional<int> code = std::nullopt) {
  return std::unexpected<Error>(Error(std::move(message), code));
}
[[nodiscard]] inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

}  // namespace halvora
