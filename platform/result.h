#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace platform {

// What went wrong, as the one line the user is shown: what could not be done and the system's
// reason ("cannot write rec/show.wav: No space left on device").
struct Error {
  std::string message;
};

// The outcome of an operation on the world outside the program (a file, a device, another
// program): its value, or the error that prevented it. Every I/O function of the host returns
// one, and none may be dropped unread.
template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit

  explicit operator bool() const { return state_.index() == 0; }
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T release_value() { return std::move(std::get<0>(state_)); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT: implicit

  explicit operator bool() const { return !error_.has_value(); }
  const Error& error() const { return *error_; }
  void release_value() {}

 private:
  std::optional<Error> error_;
};

// The value of `expression`, a Result (nothing for a Result<>), or its error handed on to the
// caller, which returns a Result of its own: `const Options options = PLATFORM_TRY(Parse(a));`.
// A GNU statement expression, which both compilers take (__extension__: no pedantic warning).
#define PLATFORM_TRY(expression)                                     \
  __extension__({                                                    \
    auto try_result_ = (expression);                                 \
    if (!try_result_) return ::platform::Error{try_result_.error()}; \
    try_result_.release_value();                                     \
  })

}  // namespace platform
