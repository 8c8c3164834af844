/*
 * Turns the command line into an Options value, and prints the help from the same table that
 * drives the parsing. ParseOptions looks up each argument's row in kOptions, runs that row's
 * setter at once and marks the row as given. Conflicts are judged only after the last argument,
 * because the mode depends on the whole set of options and not on their order. The first error
 * ends the parse and is returned as text, so a half-filled Options is not handed out.
 */
#include "app/options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <iterator>

#include "show/show.h"

namespace app {
namespace {

// The whole text must be digits: "12x" stops from_chars before the end, an empty text or a leading
// space or plus sign is no number to it, and a value too large for long long comes back as an
// error. A minus sign does parse, so "-3" is refused by the sign test.
std::optional<long long> WholeNumber(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// The range is checked on the long long, before the cast to int, so a huge number cannot wrap into
// a valid act. With four acts, "0" and "5" both give nullopt.
std::optional<int> ActNumber(std::string_view text) {
  const std::optional<long long> act = WholeNumber(text);
  if (!act || *act < 1 || *act > show::kActCount) return std::nullopt;
  return static_cast<int>(*act);
}

// --test-segv-at-pump and --test-abort-at-pump.
template <int kSignal>
bool CrashAtPump(Options& options, std::string_view n) {
  // The signal is a template argument so that a table row can name an ordinary two-parameter
  // function. It is stored before the number is checked; a bad number makes the setter return
  // false, and ParseOptions then drops the whole Options.
  options.test.crash_signal = kSignal;
  return (options.test.crash_at_pump = WholeNumber(n)).has_value();
}

constexpr std::string_view kActNeeds = "an act number from 1 to 4";
static_assert(show::kActCount == 4, "kActNeeds names the acts");

using enum Mode;

// One row per option, in the order the help prints them. A row with `value` takes an argument and
// must have `needs` too, since the error messages quote it. A setter returns whether it took the
// value, hence the comma expressions that end in true. A row that sets `refused_in` must also set
// `refusal`, the full message shown. A row without `help` stays out of HelpText. A row's position
// is also its index in ParseOptions' `given`, so rows can be moved freely but code must find them
// by name.
constexpr OptionRow kOptions[] = {
    {.name = "--steady",
     .help = "the simulated machine held to the wall clock (the default):\n"
             "the same screens and music on every run and every computer",
     .set = [](Options& o, std::string_view) { return (o.pace = Pace::Steady, true); },
     .refused_in = {Live, Record},
     .refusal = "--steady goes with neither --live nor --record: each sets the pace"},
    {.name = "--live",
     .help = "the ordinary live show: real clock, as fast as the computer\n"
             "allows, so each act races (act 1 fills the screen at once)",
     .set = [](Options& o, std::string_view) { return (o.pace = Pace::Live, true); },
     .refused_in = {Record},
     .refusal = "--live cannot go with --record, which runs on the simulated machine"},
    {.name = "--window",
     .help = "play in a window (640 x 400 pixels shown at 4:3, scaled)\n"
             "instead of the terminal; F11 toggles full screen",
     .set = [](Options& o, std::string_view) { return (o.screen = Screen::Window, true); },
     .refused_in = {Simulated, Record},
     .refusal = "--window needs a paced show: drop --record or add --steady to --trace"},
    {.name = "--calm",
     .help = "hold back every change of brightness over more than a\n"
             "quarter of the screen to three a second (the flash limit of\n"
             "WCAG 2); smaller changes go on as ever",
     .set = [](Options& o, std::string_view) { return (o.calm = platform::Calm::On, true); }},
    {.name = "--colors",
     .value = "DEPTH",
     .needs = "16, 256 or truecolor",
     .help = "the terminal's colours: 16, 256 or truecolor; by default\n"
             "from COLORTERM and the terminal's terminfo entry",
     .set =
         [](Options& o, std::string_view depth) {
           // The match is exact and case-sensitive: "TrueColor" returns false and is reported with
           // the row's `needs`. Colors::Detect has no word of its own here.
           if (depth == "16") return (o.colors = Colors::Basic16, true);
           if (depth == "256") return (o.colors = Colors::Palette256, true);
           if (depth == "truecolor") return (o.colors = Colors::TrueColor, true);
           return false;
         }},
    {.name = "--mute",
     .help = "play in silence, on the same timeline",
     .set = [](Options& o, std::string_view) { return (o.sound = Sound::Mute, true); }},
    {.name = "--stats",
     .help = "after the show, print pacing figures per act to standard\n"
             "error",
     .set = [](Options& o, std::string_view) { return (o.stats = Stats::On, true); }},
    {.name = "--trace",
     .value = "FILE",
     .needs = "a file name (- for standard output)",
     .help = "write the run's trace to FILE (- for standard output);\n"
             "alone, runs the whole show on the simulated machine, as fast\n"
             "as the computer allows, with no display and no sound: two\n"
             "runs write identical files",
     .set = [](Options& o,
               std::string_view path) { return (o.trace_path = std::string(path), true); }},
    {.name = "--record",
     .value = "DIR",
     .needs = "a directory",
     .help = "run the whole show on the simulated machine, as fast as the\n"
             "computer allows, and write DIR/show.wav, DIR/act1.png to\n"
             "act4.png, DIR/show.cast (a terminal recording) and, when\n"
             "ffmpeg is installed, DIR/show.mp4 (DIR is created if\n"
             "missing); two runs write identical files",
     .set = [](Options& o,
               std::string_view dir) { return (o.record_dir = std::string(dir), true); }},
    {.name = "--act",
     .value = "N",
     .needs = kActNeeds,
     .help = "start the steady show at act N (1 to 4): the very state the\n"
             "simulated machine reaches there (screen, draws and music)",
     .set = [](Options& o, std::string_view n) { return (o.start_act = ActNumber(n)).has_value(); },
     .refused_in = {Live, Record},
     .refusal = "--act starts the steady show only: drop --live or --record"},
    {.name = "--version",
     .help = "print the program's name and version",
     .set = [](Options& o, std::string_view) { return (o.version = true); }},
    {.name = "--help",
     .short_name = "-h",
     .help = "print this help",
     .set = [](Options& o, std::string_view) { return (o.help = true); }},
    // For the end-to-end tests, in neither --help nor the manual.
    {.name = "--test-last-act",
     .value = "N",
     .needs = kActNeeds,
     .set = [](Options& o,
               std::string_view n) { return (o.test.last_act = ActNumber(n)).has_value(); }},
    {.name = "--test-fatal-at-pump",
     .value = "N",
     .needs = "a pump call number",
     .set = [](Options& o,
               std::string_view n) { return (o.test.fatal_at_pump = WholeNumber(n)).has_value(); },
     .failure_hook = true},
    {.name = "--test-segv-at-pump",
     .value = "N",
     .needs = "a pump call number",
     .set = CrashAtPump<SIGSEGV>,
     .failure_hook = true},
    {.name = "--test-abort-at-pump",
     .value = "N",
     .needs = "a pump call number",
     .set = CrashAtPump<SIGABRT>,
     .failure_hook = true},
    {.name = "--test-stop-in-race",
     .value = "N",
     .needs = "a signal number (0: as q)",
     .set =
         [](Options& o, std::string_view n) {
           const std::optional<long long> signal = WholeNumber(n);
           // The bound is tested before the cast to int; 0 passes.
           if (!signal || *signal > 64) return false;
           o.test.stop_in_race = static_cast<int>(*signal);
           return true;
         },
     .failure_hook = true},
};
constexpr std::size_t kOptionCount = std::size(kOptions);

// Returns an index rather than a pointer because the caller also needs it for `given`. With hooks
// refused, their rows are skipped, so such an option gets the same "unknown option" answer as a
// misspelt one.
std::optional<std::size_t> FindOption(std::string_view name, FailureHooks hooks) {
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    const OptionRow& row = kOptions[i];
    if (row.failure_hook && hooks == FailureHooks::Refused) continue;
    if (name == row.name || (!row.short_name.empty() && name == row.short_name)) return i;
  }
  return std::nullopt;
}

// For names written in this code only: value() throws when no row has the name, so renaming a row
// means changing ModeOf as well.
std::size_t IndexOf(std::string_view name) {
  return static_cast<std::size_t>(FindOption(name, FailureHooks::Accepted).value());
}

// What the whole command line asks for: a recording, a headless trace, or a paced show.
Mode ModeOf(const std::array<bool, kOptionCount>& given) {
  // The order of these tests decides which row later refuses a mixed command line. "--live
  // --record" gives Record, and the --live row refuses it; "--live --steady" gives Live, and the
  // --steady row refuses that. --trace counts only when none of the three others is given, so
  // "--trace FILE --steady" is a paced show that also writes a trace.
  if (given[IndexOf("--record")]) return Record;
  if (given[IndexOf("--live")]) return Live;
  if (given[IndexOf("--trace")] && !given[IndexOf("--steady")]) return Simulated;
  return Steady;
}

platform::Error Refused(std::string message) {
  return platform::Error{std::move(message)};
}

}  // namespace

// The span points at a constexpr array of static lifetime, so it stays valid for the whole run.
std::span<const OptionRow> OptionTable() {
  return kOptions;
}

platform::Result<Options> ParseOptions(const std::vector<std::string_view>& args,
                                       FailureHooks hooks) {
  Options options;
  std::array<bool, kOptionCount> given{};
  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // Only the first "--" is consumed; a second one falls through to the refusal below.
    if (!options_ended && arg == "--") {
      options_ended = true;
      continue;
    }
    // The program takes no operands: a word that is not an option (or anything after "--").
    if (options_ended || !arg.starts_with("-") || arg == "-") {
      return Refused("unexpected argument '" + std::string(arg) + "' (try --help)");
    }
    std::optional<std::string_view> inline_value;
    // Only long options are split, at the first '=': "--trace=a=b" gives the value "a=b", while
    // "-h=x" is looked up whole and is unknown.
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      inline_value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const std::optional<std::size_t> found = FindOption(arg, hooks);
    if (!found) return Refused("unknown option '" + std::string(arg) + "' (try --help)");
    const OptionRow& row = kOptions[*found];
    const std::string name(row.name);
    // Tests whether an '=' was there, not whether text followed it, so "--mute=" is refused too.
    if (row.value.empty() && inline_value) {
      return Refused("option '" + std::string(arg) + "' takes no value");
    }
    // Marked per row, not per spelling: "-h --help" is the same option twice.
    if (given[*found]) return Refused(name + " is given twice: each option is taken once");
    given[*found] = true;
    std::string_view value;
    if (!row.value.empty()) {
      // From "--opt=value" or the next argument; never empty.
      if (!inline_value && i + 1 < args.size()) inline_value = args[++i];
      // The next argument is taken whatever it looks like: "--trace --mute" names a file "--mute",
      // and "--trace -" is standard output. "--trace=" does not reach for the next argument,
      // because its inline value exists, though empty, and it is refused here.
      if (!inline_value || inline_value->empty()) {
        return Refused(std::string(arg) + " needs " + std::string(row.needs));
      }
      value = *inline_value;
    }
    // For a row without a value the setter gets an empty view, which it ignores.
    if (!row.set(options, value)) {
      return Refused(name + " needs " + std::string(row.needs) + ", not '" + std::string(value) +
                     "'");
    }
  }
  // "--window --trace FILE" is Simulated and the --window row refuses it; with --steady added
  // anywhere the mode is Steady and it passes. When several rows conflict, the first in table
  // order gives the message, not the first typed.
  const Mode mode = ModeOf(given);
  for (std::size_t i = 0; i < kOptionCount; ++i) {
    if (given[i] && kOptions[i].refused_in.has(mode))
      return Refused(std::string(kOptions[i].refusal));
  }
  // A recording and --trace alone run on the simulated machine, as fast as the computer allows.
  if (mode == Record || mode == Simulated) options.pace = Pace::Simulated;
  return options;
}

std::string HelpText() {
  std::string help = R"(Usage: textshow [OPTION]...
A self-running audiovisual show for an 80 x 50 colour text screen and a
square-wave tone: four acts, each a song under an animated colour effect, each
closed by a blur fade. It plays in the terminal it is started from, which needs
80 columns and 50 rows (a larger one shows it in the middle, on black).

Warning: flashing light. At the default, steady pace the second act flickers
over the whole screen. At the live pace (--live) the first and third acts
flicker over the whole screen too, and the fourth changes over half of it in
dim colours. People sensitive to flashing light should use --calm.

Options (each at most once; a value may also follow the name after =):
)";
  // Each option's name and value in 16 columns after two spaces, then its help.
  constexpr std::size_t kHelpColumn = 18;
  for (const OptionRow& row : kOptions) {
    if (row.help.empty()) continue;
    std::string label = "  ";
    if (!row.short_name.empty()) label.append(row.short_name).append(", ");
    label.append(row.name);
    if (!row.value.empty()) label.append(" ").append(row.value);
    // resize cuts as well as pads, so the width is never below the label plus two spaces. "
    // --steady" is 10 characters and "  --colors DEPTH" 16, and both become 18; a longer label
    // would push its first help line to the right.
    label.resize(std::max(kHelpColumn, label.size() + 2), ' ');
    std::string_view text = row.help;
    for (bool first = true; !text.empty(); first = false) {
      // The last line has no newline: find gives npos, and min turns that into the end of the
      // text.
      const std::size_t end = std::min(text.find('\n'), text.size());
      help.append(first ? label : std::string(kHelpColumn, ' ')).append(text.substr(0, end));
      help += '\n';
      // Skips the newline too, capped because remove_prefix past the end is undefined. For "print
      // this help", `end` is 15 and `end` + 1 would be 16, so 15 are removed and the loop stops.
      text.remove_prefix(std::min(end + 1, text.size()));
    }
  }
  // The newline right after the opening parenthesis belongs to the raw string and makes the blank
  // line between the options and the keys.
  help += R"(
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
  return help;
}

}  // namespace app
