#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "app/options.h"
#include "app/output_file.h"
#include "app/simulated_run.h"

namespace {

constexpr int kBadUsage = 2;

int Fail(const std::string& message) {
  std::cerr << app::kProgramName << ": " << message << '\n';
  return kBadUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = app::ParseOptions(args);
  if (const auto* error = std::get_if<app::OptionsError>(&parsed)) return Fail(error->message);
  const auto& options = std::get<app::Options>(parsed);

  if (options.help) {
    std::cout << app::HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << app::kProgramName << ' ' << SHOW_VERSION << '\n';
    return 0;
  }
  if (options.trace_path) {
    app::OutputFile file(*options.trace_path);
    if (!file.Open()) return Fail(file.error());
    const int code = app::RunSimulatedTrace(file.stream());
    if (!file.Commit()) return Fail(file.error());
    return code;
  }
  std::cerr << app::kProgramName
            << ": the live display is not built yet; --trace FILE runs the show on the simulated "
               "machine\n";
  return 1;
}
