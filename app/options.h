#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app {

inline constexpr std::string_view kProgramName = "show";

struct Options {
  bool help = false;
  bool version = false;
  // Write the trace of the run to this file; "-" is standard output.
  std::optional<std::string> trace_path;
};

struct OptionsError {
  std::string message;
};

// Reads the command line (without the program name).
std::variant<Options, OptionsError> ParseOptions(const std::vector<std::string_view>& args);

std::string HelpText();

}  // namespace app
