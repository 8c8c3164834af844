#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace test_support {

// The message of a failed result, nothing for a success: comparable in EXPECT_EQ.
inline std::optional<std::string> ErrorOf(const platform::Result<>& result) {
  if (result) return std::nullopt;
  return result.error().message;
}

}  // namespace test_support
