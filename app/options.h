#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display_pace.h"
#include "platform/result.h"

namespace app {

inline constexpr std::string_view kProgramName = "textshow";

// How time runs: the simulated machine held to the wall clock (the default: the same show on
// every computer, as pictured); the real clock, as fast as the computer allows; or the
// simulated machine with no display and no sound, as fast as it goes.
enum class Pace { Live, Steady, Simulated };
enum class Sound { On, Mute };
enum class Screen { Terminal, Window };
enum class Stats { Off, On };
// The terminal's colour depth: found out (the default), or as the user says.
enum class Colors { Detect, Basic16, Palette256, TrueColor };

// Ways to make a run fail or end early on purpose, for the end-to-end tests.
struct TestHooks {
  // End with status 0 after this act's fade.
  std::optional<int> last_act;
  // Raise a fatal error at this pump call of the whole show.
  std::optional<long long> fatal_at_pump;
  // Crash the show thread (SIGSEGV or SIGABRT) at this pump call.
  std::optional<long long> crash_at_pump;
  int crash_signal = 0;
  // In the middle of each jump's race (the player's, or --act's), raise this signal, or with
  // 0 stop the run as q does.
  std::optional<int> stop_in_race;
};

struct Options {
  bool help = false;
  bool version = false;
  Pace pace = Pace::Steady;
  platform::Calm calm = platform::Calm::Off;
  Screen screen = Screen::Terminal;
  Colors colors = Colors::Detect;
  Sound sound = Sound::On;
  Stats stats = Stats::Off;
  // Write the trace of the run to this file; "-" is standard output.
  std::optional<std::string> trace_path;
  // Record the simulated show into this directory (show.wav and the pictures).
  std::optional<std::string> record_dir;
  // Start the steady show at this act (1 to 4), exactly as the simulated machine reaches it.
  std::optional<int> start_act;
  TestHooks test;
};

// The runs an option can be refused in: the mode the whole command line picks.
enum class Mode : uint8_t {
  Steady,     // the default, or --steady
  Live,       // --live
  Simulated,  // --trace alone: the simulated machine, headless
  Record,     // --record
};
// A set of modes.
struct Modes {
  uint8_t bits = 0;
  constexpr Modes() = default;
  constexpr Modes(std::initializer_list<Mode> modes) {
    for (const Mode mode : modes) bits = static_cast<uint8_t>(bits | 1u << static_cast<int>(mode));
  }
  constexpr bool has(Mode mode) const { return (bits >> static_cast<int>(mode) & 1u) != 0; }
};

// One option of the command line: everything the parser, --help and the manual's check know of
// it. Every option may be given once.
struct OptionRow {
  std::string_view name = {};        // "--trace"
  std::string_view short_name = {};  // "-h", or empty
  std::string_view value = {};       // the value's name in --help ("FILE"), or empty: no value
  std::string_view needs = {};       // what the value must be, said when it is not ("a directory")
  // The help text's lines, each 60 columns at most; empty: not in --help (the test hooks).
  std::string_view help = {};
  // Sets in `options` what the option says, from its value (empty for an option that takes
  // none); false when the value is not one the option takes.
  bool (*set)(Options& options, std::string_view value) = nullptr;
  // The modes that refuse it, and why: one line, naming the option.
  Modes refused_in = {};
  std::string_view refusal = {};
  // Taken only by the test build of the program (the hooks that make a run fail on purpose).
  bool failure_hook = false;
};

// The command line's options, in the order --help and the manual list them.
std::span<const OptionRow> OptionTable();

// Whether the command line may hold the hooks that make a run fail on purpose
// (--test-fatal-at-pump, --test-segv-at-pump, --test-abort-at-pump, --test-stop-in-race): only the
// test build of the program (show-testing) takes them; the program users run refuses them as
// unknown options.
// --test-last-act, which only ends a run early, is taken by both.
enum class FailureHooks { Refused, Accepted };

// Reads the command line (without the program name); the error is one line naming the option.
platform::Result<Options> ParseOptions(const std::vector<std::string_view>& args,
                                       FailureHooks hooks = FailureHooks::Refused);

std::string HelpText();

}  // namespace app
