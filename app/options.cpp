#include "app/options.h"

namespace app {

std::variant<Options, OptionsError> ParseOptions(const std::vector<std::string_view>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--trace") {
      if (i + 1 >= args.size()) return OptionsError{"--trace needs a file name (- for standard output)"};
      options.trace_path = std::string(args[++i]);
    } else if (arg.starts_with("--trace=")) {
      options.trace_path = std::string(arg.substr(8));
      if (options.trace_path->empty()) return OptionsError{"--trace needs a file name (- for standard output)"};
    } else {
      return OptionsError{"unknown option '" + std::string(arg) + "' (try --help)"};
    }
  }
  return options;
}

std::string HelpText() {
  return R"(Usage: show [OPTION]...
A self-running audiovisual show for an 80 x 50 colour text screen and a square-wave
tone: four acts, each a song under an animated colour effect, each closed by a blur fade.

Options:
  --trace FILE   run the whole show on the simulated machine, as fast as the computer
                 allows, with no display and no sound, and write its trace to FILE
                 (- for standard output); two runs write identical files
  --version      print the program's name and version
  -h, --help     print this help

Exit status: 0 at the end of the show, 2 for a bad command line, 255 after a fatal error.
)";
}

}  // namespace app
