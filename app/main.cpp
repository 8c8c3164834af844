#include <iostream>
#include <string_view>
#include <variant>
#include <vector>

#include "app/backends.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/run.h"

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const auto parsed = app::ParseOptions(args);
  if (const auto* error = std::get_if<app::OptionsError>(&parsed)) {
    app::Complain(error->message);
    return 2;
  }
  const auto& options = std::get<app::Options>(parsed);
  if (options.help) {
    std::cout << app::HelpText();
    return 0;
  }
  if (options.version) {
    std::cout << app::kProgramName << ' ' << SHOW_VERSION << '\n';
    return 0;
  }
  // A show on a display this build does not have is an impossible command line, told before
  // anything opens.
  if (options.pace != app::Pace::Simulated && !app::HasDisplay(options.screen)) {
    std::cerr << app::kProgramName << ": this build has no "
              << (options.screen == app::Screen::Window ? "window" : "terminal")
              << " display: it plays the show only on the simulated machine (--trace FILE)\n";
    return 2;
  }
  return app::Run(options);
}
