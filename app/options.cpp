#include "app/options.h"

#include <charconv>
#include <csignal>

namespace app {
namespace {

std::optional<long long> WholeNumber(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Options, OptionsError> ParseOptions(const std::vector<std::string_view>& args,
                                                 FailureHooks hooks) {
  Options options;
  bool pace_given = false;
  bool trace_given = false;
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    // The program takes no operands: a word that is not an option (or anything after "--").
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      return OptionsError{"unexpected argument '" + std::string(arg) + "' (try --help)"};
    }
    std::optional<std::string_view> inline_value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // The value of an option that takes one, from "--opt=value" or the next argument.
    auto value = [&](std::string_view what) -> std::variant<std::string_view, OptionsError> {
      if (inline_value) {
        if (inline_value->empty())
          return OptionsError{std::string(arg) + " needs " + std::string(what)};
        return *inline_value;
      }
      if (i + 1 >= args.size())
        return OptionsError{std::string(arg) + " needs " + std::string(what)};
      return args[++i];
    };
    auto number = [&](std::string_view what) -> std::variant<long long, OptionsError> {
      const auto text = value(what);
      if (const auto* error = std::get_if<OptionsError>(&text)) return *error;
      const auto parsed = WholeNumber(std::get<std::string_view>(text));
      if (!parsed) return OptionsError{std::string(arg) + " needs " + std::string(what)};
      return *parsed;
    };
    const bool failure_hook = arg == "--test-fatal-at-pump" || arg == "--test-segv-at-pump" ||
                              arg == "--test-abort-at-pump" || arg == "--test-stop-in-race";
    if (failure_hook && hooks == FailureHooks::Refused) {
      return OptionsError{"unknown option '" + std::string(arg) + "' (try --help)"};
    }
    const bool takes_value = arg == "--trace" || arg == "--record" || arg == "--colors" ||
                             arg == "--act" || arg.starts_with("--test-");
    if (inline_value && !takes_value) {
      return OptionsError{"option '" + std::string(arg) + "' takes no value"};
    }

    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--live" || arg == "--steady") {
      const Pace pace = arg == "--live" ? Pace::Live : Pace::Steady;
      if (pace_given && options.pace != pace)
        return OptionsError{"--live and --steady exclude each other"};
      options.pace = pace;
      pace_given = true;
    } else if (arg == "--window") {
      options.screen = Screen::Window;
    } else if (arg == "--calm") {
      options.calm = platform::Calm::On;
    } else if (arg == "--mute") {
      options.sound = Sound::Mute;
    } else if (arg == "--stats") {
      options.stats = Stats::On;
    } else if (arg == "--colors") {
      constexpr std::string_view kWhat = "16, 256 or truecolor";
      const auto depth = value(kWhat);
      if (const auto* error = std::get_if<OptionsError>(&depth)) return *error;
      const std::string_view chosen = std::get<std::string_view>(depth);
      if (chosen == "16") {
        options.colors = Colors::Basic16;
      } else if (chosen == "256") {
        options.colors = Colors::Palette256;
      } else if (chosen == "truecolor") {
        options.colors = Colors::TrueColor;
      } else {
        return OptionsError{"--colors needs " + std::string(kWhat) + ", not '" +
                            std::string(chosen) + "'"};
      }
    } else if (arg == "--trace") {
      const auto path = value("a file name (- for standard output)");
      if (const auto* error = std::get_if<OptionsError>(&path)) return *error;
      if (trace_given) return OptionsError{"--trace is given twice: a run writes one trace"};
      options.trace_path = std::string(std::get<std::string_view>(path));
      trace_given = true;
    } else if (arg == "--record") {
      const auto dir = value("a directory");
      if (const auto* error = std::get_if<OptionsError>(&dir)) return *error;
      if (options.record_dir) {
        return OptionsError{"--record is given twice: a run records into one directory"};
      }
      options.record_dir = std::string(std::get<std::string_view>(dir));
    } else if (arg == "--act") {
      const auto n = number("an act number from 1 to 4");
      if (const auto* error = std::get_if<OptionsError>(&n)) return *error;
      if (std::get<long long>(n) < 1 || std::get<long long>(n) > 4) {
        return OptionsError{"--act needs an act number from 1 to 4"};
      }
      options.start_act = static_cast<int>(std::get<long long>(n));
    } else if (arg == "--test-last-act") {
      const auto n = number("an act number from 1 to 4");
      if (const auto* error = std::get_if<OptionsError>(&n)) return *error;
      if (std::get<long long>(n) < 1 || std::get<long long>(n) > 4) {
        return OptionsError{"--test-last-act needs an act number from 1 to 4"};
      }
      options.test.last_act = static_cast<int>(std::get<long long>(n));
    } else if (arg == "--test-fatal-at-pump") {
      const auto n = number("a pump call number");
      if (const auto* error = std::get_if<OptionsError>(&n)) return *error;
      options.test.fatal_at_pump = std::get<long long>(n);
    } else if (arg == "--test-segv-at-pump" || arg == "--test-abort-at-pump") {
      const auto n = number("a pump call number");
      if (const auto* error = std::get_if<OptionsError>(&n)) return *error;
      options.test.crash_at_pump = std::get<long long>(n);
      options.test.crash_signal = arg == "--test-segv-at-pump" ? SIGSEGV : SIGABRT;
    } else if (arg == "--test-stop-in-race") {
      const auto n = number("a signal number (0: as q)");
      if (const auto* error = std::get_if<OptionsError>(&n)) return *error;
      if (std::get<long long>(n) > 64)
        return OptionsError{"--test-stop-in-race needs a signal number"};
      options.test.stop_in_race = static_cast<int>(std::get<long long>(n));
    } else {
      return OptionsError{"unknown option '" + std::string(arg) + "' (try --help)"};
    }
  }
  if (options.start_act) {
    if (options.record_dir) return OptionsError{"--record records the whole show: drop --act"};
    if (options.pace == Pace::Live) {
      return OptionsError{
          "--act needs the steady pace, whose course is the same on every run: drop --live"};
    }
  }
  // --trace alone runs the simulated machine headless; with --live or --steady it traces that run.
  if (trace_given && !pace_given) options.pace = Pace::Simulated;
  // A recording is made on the simulated machine, as fast as the computer allows.
  if (options.record_dir) {
    if (pace_given)
      return OptionsError{"--record runs on the simulated machine: drop --live or --steady"};
    options.pace = Pace::Simulated;
  }
  if (options.screen == Screen::Window && options.pace == Pace::Simulated) {
    return OptionsError{
        "--window plays the live show: drop --trace alone or --record, or add --live or --steady"};
  }
  return options;
}

std::string HelpText() {
  return R"(Usage: textshow [OPTION]...
A self-running audiovisual show for an 80 x 50 colour text screen and a
square-wave tone: four acts, each a song under an animated colour effect, each
closed by a blur fade. It plays in the terminal it is started from, which needs
80 columns and 50 rows (a larger one shows it in the middle, on black).

Warning: flashing light. At the default, steady pace the second act flickers
over the whole screen. At the live pace (--live) the first and third acts
flicker over the whole screen too, and the fourth changes over half of it in
dim colours. People sensitive to flashing light should use --calm.

Options:
  --steady        the simulated machine held to the wall clock (the default):
                  the same screens and music on every run and every computer
  --live          the ordinary live show: real clock, as fast as the computer
                  allows, so each act races (act 1 fills the screen at once)
  --window        play in a window (640 x 400 pixels shown at 4:3, scaled)
                  instead of the terminal; F11 toggles full screen
  --calm          hold back every change of brightness over more than a
                  quarter of the screen to three a second (the flash limit of
                  WCAG 2); smaller changes go on as ever
  --colors DEPTH  the terminal's colours: 16, 256 or truecolor; by default
                  from COLORTERM and the terminal's terminfo entry
  --mute          play in silence, on the same timeline
  --stats         after the show, print pacing figures per act to standard
                  error
  --trace FILE    write the run's trace to FILE (- for standard output);
                  alone, runs the whole show on the simulated machine, as fast
                  as the computer allows, with no display and no sound: two
                  runs write identical files
  --record DIR    run the whole show on the simulated machine, as fast as the
                  computer allows, and write DIR/show.wav, DIR/act1.png to
                  act4.png, DIR/show.cast (a terminal recording) and, when
                  ffmpeg is installed, DIR/show.mp4 (DIR is created if
                  missing); two runs write identical files
  --act N         start the steady show at act N (1 to 4): the very state the
                  simulated machine reaches there (screen, draws and music)
  --version       print the program's name and version
  -h, --help      print this help

Keys while the show plays, in the terminal and in the window:
  space           pause; again to go on (the picture stays, the sound stops)
  q, Escape       end the show
  r, Home         start again from the beginning
  n, Right        the start of the next act (none from the fourth)
  p, Left         the start of this act; the act before within its first 2 s
  , .             5 seconds back, 5 seconds on
On the steady pace every jump is exact: the show goes on from the state the
simulated machine reaches there. On the live pace the show's course depends on
the computer's speed, so only space and r (a new run from the start) work
there; n, p, the arrows, , and . do nothing.

Exit status: 0 at the end of the show or on q, 2 for a bad command line, 255
after a fatal error (q or Escape at the size prompt too: the show could not set
its screen up), 128 + N when ended by signal N (130 for Ctrl-C, at the prompt
too).
)";
}

}  // namespace app
