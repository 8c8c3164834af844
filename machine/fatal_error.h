#pragma once

#include <stdexcept>
#include <string>

namespace machine {

// Messages of the run-time errors that end the program.
inline constexpr const char* kIllegalFunctionCall = "Illegal function call";
inline constexpr const char* kDivisionByZero = "Division by zero";
inline constexpr const char* kOverflow = "Overflow";

// The one error that ends the program: the message the user sees and where it happened. It is
// caught once, in the executable, which restores the display and exits with status 255.
class FatalError : public std::runtime_error {
 public:
  FatalError(std::string message, std::string where)
      : std::runtime_error(message), message_(std::move(message)), where_(std::move(where)) {}

  const std::string& message() const { return message_; }
  const std::string& where() const { return where_; }
  // "Illegal function call in MoveCursor(0, 1)"
  std::string Describe() const { return message_ + " in " + where_; }

 private:
  std::string message_;
  std::string where_;
};

}  // namespace machine
