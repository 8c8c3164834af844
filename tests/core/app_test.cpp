/*
 * Checks the command-line parser, the fitting of messages into columns, the per-act statistics
 * and, last, the built program itself. The parser and message tests run in process, mostly from
 * tables of cases. The statistics tests feed milestones, steps and pumps to app::ShowStats while
 * they move the clocks and display counters by hand, so each expected figure is a plain
 * difference. The ProgramTest fixture starts the real executable, sends its two output streams to
 * files in a scratch directory, then compares exit status, text, leftover files and the digest of
 * the trace.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include "tests/windows/run_program.h"
#else
#include <spawn.h>
#include <sys/wait.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/messages.h"
#include "app/options.h"
#include "app/show_stats.h"
#include "platform/clocks/wall_clock.h"
#include "show/show.h"
#include "tests/core/reference_trace.h"
#include "tests/support/sha256.h"

#ifndef _WIN32
// POSIX leaves it to the program to declare this; Run passes it to posix_spawn so that the child
// gets the test's own environment.
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

TEST(Options, CommandLines) {
  struct Case {
    std::vector<std::string_view> args;
    bool ok = false;
    std::string trace_path;  // or a word the error names
    bool help = false;
  };
  // In a refused row the third column is text the error must contain, so "--trace=" passes when
  // the message mentions --trace, while the longer entries also pin the wording.
  const std::vector<Case> cases = {
      {{}, true, "", false},
      {{"--trace", "out.trace"}, true, "out.trace", false},
      {{"--trace", "-"}, true, "-", false},
      {{"--trace=out.trace"}, true, "out.trace", false},
      {{"--help"}, true, "", true},
      {{"-h"}, true, "", true},
      {{"--trace"}, false, "--trace", false},
      {{"--trace="}, false, "--trace", false},
      {{"--bogus"}, false, "--bogus", false},
      {{"--trace", "x", "extra"}, false, "unexpected argument 'extra'", false},
      {{"-x"}, false, "unknown option '-x'", false},
      // "--" ends the options; the program takes no operands, so nothing may follow it.
      {{"--trace", "t", "--"}, true, "t", false},
      {{"--", "--trace"}, false, "unexpected argument '--trace'", false},
      {{"-"}, false, "unexpected argument '-'", false},
      // One trace, one recording a run: a second is refused, not silently taken.
      {{"--trace", "a", "--trace", "b"}, false, "--trace is given twice", false},
      {{"--trace=a", "--trace=a"}, false, "--trace is given twice", false},
      {{"--record", "a", "--record", "b"}, false, "--record is given twice", false},
      // An empty value is no value, whichever way it is given: refused before anything runs.
      {{"--trace", ""}, false, "--trace needs a file name", false},
      {{"--record", ""}, false, "--record needs a directory", false},
      {{"--act="}, false, "--act needs an act number", false},
  };
  for (const Case& c : cases) {
    std::string line;
    // Joined only to label a failure; the parser gets the separate arguments, so an empty one
    // still reaches it as an argument.
    for (const auto arg : c.args) line += std::string(arg) + " ";
    const auto parsed = app::ParseOptions(c.args);
    if (c.ok) {
      ASSERT_TRUE(static_cast<bool>(parsed)) << line;
      const auto& options = parsed.value();
      EXPECT_EQ(options.help, c.help) << line;
      // An absent path reads as "" here, which is what rows without --trace hold. An empty path
      // cannot hide behind that, since the table also requires it to be refused.
      EXPECT_EQ(options.trace_path.value_or(""), c.trace_path) << line;
    } else {
      ASSERT_TRUE(!(parsed)) << line;
      const std::string& message = parsed.error().message;
      EXPECT_NE(message.find(c.trace_path), std::string::npos) << line << "-> " << message;
      // Whoever prints the error adds the line end, so a newline inside the message would break
      // the one-line rule that ProgramTest checks.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
  EXPECT_NE(app::HelpText().find("--trace FILE"), std::string::npos);
}

// The hooks that make a run fail on purpose are taken only by the test build; the one that only
// ends a run early is taken by both.
TEST(Options, FailureHooksOnlyInTheTestBuild) {
  // Both spellings appear, the value as its own argument and after "=", so neither way of writing
  // a hook gets past the default refusal.
  const std::vector<std::vector<std::string_view>> failing = {
      {"--test-fatal-at-pump", "10"},
      {"--test-segv-at-pump", "10"},
      {"--test-abort-at-pump=10"},
      {"--test-stop-in-race", "15"},
  };
  for (const auto& args : failing) {
    // With no second argument the parser refuses the hooks, and in the same words as for a
    // misspelt option; the identical arguments must then parse once hooks are accepted.
    const auto refused = app::ParseOptions(args);
    ASSERT_TRUE(!(refused)) << args[0];
    EXPECT_NE(refused.error().message.find("unknown option"), std::string::npos);
    EXPECT_TRUE(static_cast<bool>(app::ParseOptions(args, app::FailureHooks::Accepted))) << args[0];
  }
  const auto parsed = app::ParseOptions({"--test-segv-at-pump", "7"}, app::FailureHooks::Accepted);
  EXPECT_EQ(parsed.value().test.crash_at_pump, 7);
  // The option's name selects the signal and its value the pump: "--test-segv-at-pump 7" becomes
  // signal SIGSEGV at pump 7.
  EXPECT_EQ(parsed.value().test.crash_signal, SIGSEGV);
  const auto last_act = app::ParseOptions({"--test-last-act", "2"});
  ASSERT_TRUE(static_cast<bool>(last_act));
  EXPECT_EQ(last_act.value().test.last_act, 2);
}

TEST(Options, TheDefaultPaceIsSteadyAndTraceAloneIsTheSimulatedMachine) {
  struct Case {
    std::vector<std::string_view> args;
    app::Pace pace;
  };
  // An explicit --steady or --live wins over the simulated pace that --trace or --record brings
  // when no pace is named: "--live --trace t" stays Live, "--trace t" alone is Simulated. --record
  // is paired with no pace here because that combination is refused, as
  // EveryRefusalFitsInEightyColumns lists.
  const std::vector<Case> cases = {
      {{}, app::Pace::Steady},
      {{"--mute", "--stats"}, app::Pace::Steady},
      {{"--window"}, app::Pace::Steady},
      {{"--steady"}, app::Pace::Steady},
      {{"--live"}, app::Pace::Live},
      {{"--trace", "t"}, app::Pace::Simulated},
      {{"--record", "dir"}, app::Pace::Simulated},
      {{"--steady", "--trace", "t"}, app::Pace::Steady},
      {{"--live", "--trace", "t"}, app::Pace::Live},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto arg : c.args) line += std::string(arg) + " ";
    const auto parsed = app::ParseOptions(c.args);
    ASSERT_TRUE(static_cast<bool>(parsed)) << line;
    EXPECT_EQ(parsed.value().pace, c.pace) << line;
  }
  EXPECT_NE(app::HelpText().find("(the default)"), std::string::npos);
}

// --act N: an act from 1 to 4 at the steady pace (or on the simulated machine with --trace
// alone); the live pace and a recording refuse it, naming why.
TEST(Options, ActStartsTheSteadyShowAtAnAct) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<int> act;  // when accepted
    app::Pace pace = app::Pace::Steady;
    std::string_view error_names;  // when refused
  };
  // The limits are tried from both sides, 1 and 4 accepted, 0 and 5 refused. --act and --live are
  // given in both orders, because the conflict must be found whichever comes first. In refused
  // rows the pace is a filler that is not compared.
  const std::vector<Case> cases = {
      {{"--act", "3"}, 3, app::Pace::Steady, ""},
      {{"--act=1"}, 1, app::Pace::Steady, ""},
      {{"--steady", "--act", "4", "--window"}, 4, app::Pace::Steady, ""},
      {{"--act", "2", "--trace", "t"}, 2, app::Pace::Simulated, ""},
      {{"--act", "0"}, std::nullopt, app::Pace::Steady, "1 to 4"},
      {{"--act", "5"}, std::nullopt, app::Pace::Steady, "1 to 4"},
      {{"--act", "two"}, std::nullopt, app::Pace::Steady, "1 to 4"},
      {{"--act"}, std::nullopt, app::Pace::Steady, "--act"},
      {{"--act", "2", "--live"}, std::nullopt, app::Pace::Steady, "--live"},
      {{"--live", "--act", "2"}, std::nullopt, app::Pace::Steady, "--live"},
      {{"--act", "2", "--record", "d"}, std::nullopt, app::Pace::Steady, "--record"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto arg : c.args) line += std::string(arg) + " ";
    const auto parsed = app::ParseOptions(c.args);
    if (c.act) {
      ASSERT_TRUE(static_cast<bool>(parsed)) << line;
      EXPECT_EQ(parsed.value().start_act, c.act) << line;
      EXPECT_EQ(parsed.value().pace, c.pace) << line;
    } else {
      ASSERT_TRUE(!(parsed)) << line;
      const std::string& message = parsed.error().message;
      EXPECT_NE(message.find(c.error_names), std::string::npos) << line << "-> " << message;
    }
  }
  const std::string help = app::HelpText();
  for (const char* mentioned : {"--act N", "space", "n, Right", "p, Left", "r, Home", ", ."}) {
    EXPECT_NE(help.find(mentioned), std::string::npos) << mentioned;
  }
  EXPECT_NE(help.find("only space and r"), std::string::npos) << "the live pace's keys";
}

// One rule for every option: given twice, in either spelling, it is refused with one line
// naming it, whatever the values.
TEST(Options, EveryOptionIsTakenOnce) {
  // Walking the parser's own table means that a new option is covered without a new case here,
  // provided the value chosen below is one it accepts.
  for (const app::OptionRow& row : app::OptionTable()) {
    const std::string name(row.name);
    // A value the option takes.
    const std::string value = row.value.empty()                                    ? ""
                              : row.name == "--colors"                             ? "=256"
                              : row.needs.find("number") != std::string_view::npos ? "=1"
                                                                                   : "=x";
    // The first use has to be valid by itself, otherwise the error would be about the value and
    // not about the repeat. For --colors this gives "--colors=256".
    const std::string once = name + value;
    // Where there is a short name the second use takes it, so "--help" followed by "-h" has to
    // count as the same option twice.
    const std::string again = row.short_name.empty() ? once : std::string(row.short_name);
    // Hooks are accepted so that a row for one would not be refused as unknown before its repeat
    // is noticed.
    const auto parsed = app::ParseOptions({once, again}, app::FailureHooks::Accepted);
    ASSERT_FALSE(static_cast<bool>(parsed)) << once << " " << again;
    EXPECT_EQ(parsed.error().message, name + " is given twice: each option is taken once");
  }
  EXPECT_NE(app::HelpText().find("each at most once"), std::string::npos);
}

// What the program says of a command line it refuses fits in 80 columns after "textshow: ",
// where it does not repeat a value the user gave.
TEST(Options, EveryRefusalFitsInEightyColumns) {
  const std::vector<std::vector<std::string_view>> refused = {
      {"--live", "--steady"},
      {"--record", "d", "--live"},
      {"--record", "d", "--steady"},
      {"--window", "--trace", "t"},
      {"--window", "--record", "d"},
      {"--act", "2", "--live"},
      {"--act", "2", "--record", "d"},
      {"--window=x"},
      {"--unknown"},
      {"x"},
  };
  std::vector<std::string> messages;
  for (const auto& args : refused) {
    const auto parsed = app::ParseOptions(args);
    ASSERT_FALSE(static_cast<bool>(parsed)) << args[0];
    messages.push_back(parsed.error().message);
  }
  // Adds the refusal of each option that takes a value but is given none. Options without a value
  // are skipped, since alone they are a valid command line and there would be no error to measure.
  for (const app::OptionRow& row : app::OptionTable()) {
    if (row.value.empty()) continue;
    const auto parsed = app::ParseOptions({row.name}, app::FailureHooks::Accepted);
    ASSERT_FALSE(static_cast<bool>(parsed)) << row.name;
    messages.push_back(parsed.error().message);
  }
  for (const std::string& message : messages) {
    // The 2 stands for the colon and space after the program's name. With "textshow: " that is 8 +
    // 2 = 10 columns, which leaves 70 of 80 for the message.
    EXPECT_LE(std::string(app::kProgramName).size() + 2 + message.size(), app::kLineColumns)
        << message;
  }
}

// The manual lists the options --help lists, in the same order and spelled the same way, and
// states the rule for a repeated option.
TEST(Options, TheManualListsTheOptionsOfTheTable) {
  // A manual that cannot be opened comes back as an empty string, which the assertion after this
  // reports along with the path.
  const std::string manual = [] {
    std::ifstream in(SHOW_MANUAL);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  ASSERT_FALSE(manual.empty()) << SHOW_MANUAL;
  const std::size_t begin = manual.find("\n.SH OPTIONS\n");
  // The search starts one character on so that it does not find the OPTIONS heading itself. If
  // OPTIONS is the last section the result is npos, and substr below then runs to the end of the
  // text.
  const std::size_t end = manual.find("\n.SH ", begin + 1);
  // Has to come before substr, which throws when its start is npos.
  ASSERT_NE(begin, std::string::npos);
  const std::string section = manual.substr(begin, end - begin);
  // The heading of each entry: the line after each .TP.
  std::vector<std::string> headings;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    // The second getline overwrites the .TP line with the one after it, so the heading is consumed
    // here and the loop goes on with the entry's body.
    if (line == ".TP" && std::getline(lines, line)) headings.push_back(line);
  }
  // Roff source writes a literal minus as a backslash and a hyphen, so "--trace" is looked for as
  // "\-\-trace".
  const auto roff = [](std::string_view option) {
    std::string out;
    for (const char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  std::vector<std::string> expected;
  for (const app::OptionRow& row : app::OptionTable()) {
    // A row without help text is not expected in the manual; if the manual gave it an entry, the
    // comparison of the two lists would fail.
    if (row.help.empty()) continue;
    if (!row.short_name.empty()) {
      // .BR alternates bold and roman, which sets both names bold and the comma between them
      // roman: .BR \-h ", " \-\-help.
      expected.push_back(".BR " + roff(row.short_name) + " \", \" " + roff(row.name));
    } else if (!row.value.empty()) {
      // .BI alternates bold and italic. The space sits inside the quotes because the macro joins
      // its arguments without one: .BI \-\-trace " FILE".
      expected.push_back(".BI " + roff(row.name) + " \" " + std::string(row.value) + "\"");
    } else {
      expected.push_back(".B " + roff(row.name));
    }
  }
  // Compares whole lists, so a missing entry, an extra one, a changed order or a different
  // spelling each fail.
  EXPECT_EQ(headings, expected);
  EXPECT_NE(section.find("Each option may be given once"), std::string::npos);
}

TEST(Options, ColorsChooseTheTerminalsColourDepth) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<app::Colors> colors;  // nothing: an error naming --colors
  };
  // Without the option the depth is Detect, which no accepted value here produces. Values are
  // matched by exact case, so "TrueColor" is refused although "truecolor" is taken, and each
  // refusal must name the three choices.
  const std::vector<Case> cases = {
      {{}, app::Colors::Detect},
      {{"--colors", "16"}, app::Colors::Basic16},
      {{"--colors", "256"}, app::Colors::Palette256},
      {{"--colors=truecolor"}, app::Colors::TrueColor},
      {{"--colors", "truecolor", "--calm"}, app::Colors::TrueColor},
      {{"--colors"}, std::nullopt},
      {{"--colors="}, std::nullopt},
      {{"--colors", "88"}, std::nullopt},
      {{"--colors", "TrueColor"}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto arg : c.args) line += std::string(arg) + " ";
    const auto parsed = app::ParseOptions(c.args);
    if (c.colors) {
      ASSERT_TRUE(static_cast<bool>(parsed)) << line;
      EXPECT_EQ(parsed.value().colors, *c.colors) << line;
    } else {
      ASSERT_TRUE(!(parsed)) << line;
      const std::string& message = parsed.error().message;
      EXPECT_NE(message.find("--colors needs 16, 256 or truecolor"), std::string::npos)
          << line << "-> " << message;
    }
  }
  EXPECT_NE(app::HelpText().find("--colors"), std::string::npos);
}

TEST(Messages, EveryLineFitsInEightyColumns) {
  struct Case {
    std::string line;
    std::vector<std::string> lines;
  };
  const std::string no_sound =
      "textshow: no sound device: ALSA: Couldn't open audio device: No such file or directory; "
      "the show plays in silence";
  const std::string long_path = "textshow: cannot write /" + std::string(90, 'x') + " now";
  // Exactly 80 columns is still one line. The sound message breaks after "or" at column 76,
  // because " directory;" would bring it to 87; continuation lines start with two spaces.
  const std::vector<Case> cases = {
      {"textshow: short", {"textshow: short"}},
      {std::string(80, 'a'), {std::string(80, 'a')}},
      {no_sound,
       {"textshow: no sound device: ALSA: Couldn't open audio device: No such file or",
        "  directory; the show plays in silence"}},
      // A word longer than a line stays whole, on a line of its own.
      {long_path, {"textshow: cannot write", "  /" + std::string(90, 'x'), "  now"}},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (const std::string& part : c.lines) expected += part + "\n";
    EXPECT_EQ(app::FitToColumns(c.line), expected);
  }
  // Beyond the sound message these are awkward shapes: a 300-letter word with a short one after
  // it, and an 81-column line made up almost wholly of spaces.
  for (const std::string& line : {no_sound, std::string(300, 'b') + " " + std::string(20, 'c'),
                                  "help " + std::string(75, ' ') + "x"}) {
    std::istringstream parts(app::FitToColumns(line));
    // Longer only where one word is longer than a line.
    for (std::string part; std::getline(parts, part);) {
      // Looking for a space from index 2 passes over the indent of a continuation line, so a part
      // longer than 80 is accepted only if it holds a single word.
      EXPECT_TRUE(part.size() <= 80 || part.find(' ', 2) == std::string::npos) << part;
    }
  }
  std::istringstream help(app::HelpText());
  for (std::string line; std::getline(help, line);) EXPECT_LE(line.size(), 79u) << line;
}

// A clock that stands still: the statistics read it at every pump.
class StillClock : public machine::Clock {
 public:
  // With time fixed at 0, the figures in the next test come from the counters and calls alone.
  // HandClock below overrides just this method and keeps the other empty ones, so spending or
  // waiting does not move its time either.
  int64_t NowCycles() override { return 0; }
  void Spend(machine::Cost) override {}
  int32_t TimeOfDayHundredths() override { return 0; }
  void WaitUntil(int64_t) override {}
};

TEST(ShowStats, AnActCutShortKeepsWhatTheDisplayDidAndTheTableFits) {
  StillClock clock;
  // The statistics get a callback that returns a copy of this object. It is captured by reference,
  // so each assignment below is what the next reading sees, and the values are running totals for
  // the whole show, not per act.
  platform::DisplayCounters display;
  app::ShowStats stats(clock, [&display] { return display; });
  // Act 1 to its end, then act 2 until q: 40 frames of a flashing colour band.
  stats.OnStep();
  display = {.frames_drawn = 900, .frames_skipped = 2, .bytes_sent = 100'000};
  stats.OnMilestone(1, show::Milestone::SceneEnd, 0);
  // The end of the fade closes act 1 at the totals set above; what the display adds from here on
  // belongs to act 2.
  stats.OnMilestone(1, show::Milestone::FadeEnd, 0);
  for (int i = 0; i < 3; ++i) stats.OnPump();
  display = {
      .frames_drawn = 940, .frames_skipped = 2, .bytes_sent = 2'700'000, .large_transitions = 38};
  // Closes the act under way although no milestone ended it, as when the viewer quits.
  stats.Finish();
  EXPECT_EQ(stats.act(1).display.frames_drawn, 900u);
  // The totals at the end less those at act 2's start: 940 - 900 = 40 frames, 2 - 2 = 0 skipped,
  // 2,700,000 - 100,000 = 2,600,000 bytes, 38 - 0 = 38 large transitions.
  EXPECT_EQ(stats.act(2).display, (platform::DisplayCounters{.frames_drawn = 40,
                                                             .frames_skipped = 0,
                                                             .bytes_sent = 2'600'000,
                                                             .large_transitions = 38}));
  EXPECT_EQ(stats.act(2).pump_calls, 3u);
  EXPECT_EQ(stats.act(3).display, platform::DisplayCounters{});

  // A live act's figures: hundreds of millions of pumps, tens of megabytes.
  for (int i = 0; i < 4; ++i) stats.OnStep();
  display.bytes_sent = 987'654'321;
  stats.Finish();
  std::istringstream table(stats.Table());
  std::string header;
  std::getline(table, header);
  EXPECT_TRUE(header.starts_with("act ")) << header;
  int rows = 0;
  for (std::string row; std::getline(table, row); ++rows) {
    EXPECT_LE(row.size(), 79u) << row;
    // A figure too wide for its column would push its row past the header's width, so equal
    // lengths show that the columns still line up.
    EXPECT_EQ(row.size(), header.size()) << row;
  }
  EXPECT_EQ(rows, 4);
}

// A clock the test moves by hand.
class HandClock : public StillClock {
 public:
  int64_t NowCycles() override { return now_cycles; }
  int64_t now_cycles = 0;
};

TEST(ShowStats, AJumpCountsOnInTheActJumpedTo) {
  HandClock clock;
  platform::DisplayCounters display;
  app::ShowStats stats(clock, [&display] { return display; });
  // Act 1 under way: two steps and pumps 100 cycles apart, 50 frames.
  for (int i = 0; i < 2; ++i) {
    clock.now_cycles += 100;
    stats.OnPump();
    stats.OnStep();
  }
  // Set before OnJump, so these frames are credited to act 1. Moving this line below the jump
  // would hand them to act 3.
  display.frames_drawn = 50;
  // n, n: the state at act 3's start is reached 500,000 cycles later.
  clock.now_cycles = 500'000;
  // from_cycles is the clock after the two rounds above, 2 x 100 = 200, and to_cycles is what the
  // clock has just been set to.
  stats.OnJump({.from_cycles = 200, .to_cycles = 500'000, .act = 3, .sounding = {}});
  for (int i = 0; i < 3; ++i) {
    clock.now_cycles += 300;
    stats.OnPump();
    stats.OnStep();
  }
  display.frames_drawn = 80;
  stats.Finish();
  EXPECT_EQ(stats.act(1).steps, 2u);
  EXPECT_EQ(stats.act(1).display.frames_drawn, 50u);
  // The jump passed over act 2 without playing it, so nothing may be counted there.
  EXPECT_EQ(stats.act(2).steps, 0u);
  EXPECT_EQ(stats.act(3).steps, 3u);
  EXPECT_EQ(stats.act(3).pump_calls, 3u);
  // 80 frames in total less the 50 already drawn at the jump.
  EXPECT_EQ(stats.act(3).display.frames_drawn, 30u);
  // The jump itself is no gap between two pumps of act 3's scene.
  EXPECT_EQ(stats.act(3).longest_pump_interval_cycles, 300);
}

// A wall clock the test moves by hand.
class HandWall : public platform::clocks::WallClock {
 public:
  int64_t NowNs() const noexcept override { return now_ns; }
  // Sleeping moves the hand-set time forward and returns at once, so no real time passes.
  void SleepNs(int64_t ns) override { now_ns += ns; }
  int64_t now_ns = 0;
};

// The page reads the figures while the show runs: the act under way counts up to now, an act
// ended keeps what it had, and once the last act has faded nothing more counts.
TEST(ShowStats, SoFarCountsTheActUnderWayUpToNow) {
  HandClock clock;
  HandWall wall;
  platform::DisplayCounters display;
  // The wall clock is the optional third argument, left out in the tests above. It reads 0 at
  // construction, and act 1's time is counted from there.
  app::ShowStats stats(
      clock, [&display] { return display; }, &wall);
  wall.now_ns = 16'000'000'000;
  display.frames_drawn = 960;
  EXPECT_EQ(stats.SoFar(1).wall_ns, 16'000'000'000);
  EXPECT_EQ(stats.SoFar(1).display.frames_drawn, 960u);
  // Act 1 closes at 16 s and act 2 starts at that moment, so the next 2 s and 120 frames are act
  // 2's while act 1 stays at 16 s.
  stats.OnMilestone(1, show::Milestone::FadeEnd, 0);
  wall.now_ns += 2'000'000'000;
  display.frames_drawn += 120;
  EXPECT_EQ(stats.current_act(), 2);
  EXPECT_EQ(stats.SoFar(1).wall_ns, 16'000'000'000);
  EXPECT_EQ(stats.SoFar(2).wall_ns, 2'000'000'000);
  EXPECT_EQ(stats.SoFar(2).display.frames_drawn, 120u);
  // An act not yet reached reports zero, not a time measured from some earlier start.
  EXPECT_EQ(stats.SoFar(3).wall_ns, 0);
  // The remaining acts all fade at the same wall time, 18 s, which takes the show to its end
  // without moving the clock.
  for (int act = 2; act <= show::kActCount; ++act) {
    stats.OnMilestone(act, show::Milestone::FadeEnd, 0);
  }
  const int64_t last_act_ns = stats.SoFar(show::kActCount).wall_ns;
  wall.now_ns += 5'000'000'000;
  // After the last fade the current act stays at the last one and does not run on to a number past
  // the table.
  EXPECT_EQ(stats.current_act(), show::kActCount);
  EXPECT_EQ(stats.SoFar(show::kActCount).wall_ns, last_act_ns) << "counted after the show";
}

// The program run as a user would: its status and what it wrote.
struct Result {
  // Stays -1 when the program could not be started or, on POSIX, was ended by a signal, so neither
  // case can pass for an expected 0 or 2.
  int status = -1;
  std::string out;
  std::string err;
};

// Binary mode keeps Windows from translating line ends, which would change the digest of a trace.
// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a fresh scratch directory with two parts: "work" for files the program is told
// to write, and "capture" for its output streams. Keeping them apart lets WorkFiles list what the
// program left behind without seeing the test's own files.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    // The process id keeps test processes running side by side apart; a directory left by an
    // earlier process with the same id is removed first.
    scratch_ = fs::temp_directory_path() / ("show-app-test-" + std::to_string(getpid()));
    fs::remove_all(scratch_);
    fs::create_directory(scratch_);
#else
    std::string pattern = (fs::temp_directory_path() / "show-app-test-XXXXXX").string();
    // mkdtemp fills in the X's in place, so the string must be writable and holds the real path
    // afterwards. If it fails, the assertion ends SetUp and the test body does not run.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch_ = pattern;
#endif
    fs::create_directory(scratch_ / "work");
    fs::create_directory(scratch_ / "capture");
  }
  void TearDown() override {
    fs::remove_all(scratch_);
  }

  // Runs the program to its end and returns its status with both streams. The streams go to files
  // and not pipes, so a long trace on standard output cannot stall the child waiting for a reader.
  // Each run truncates them, so one test can call this repeatedly.
  Result Run(const std::vector<std::string>& args) {
    const fs::path out = scratch_ / "capture" / "stdout";
    const fs::path err = scratch_ / "capture" / "stderr";
#ifdef _WIN32
    std::vector<std::string> argv = {SHOW_EXECUTABLE};
    argv.insert(argv.end(), args.begin(), args.end());
    Result result;
    result.status = test_windows::RunProgram(argv, out, err);
    // A negative status is taken as a run that did not happen, so the captured files are not read.
    if (result.status < 0) return result;
#else
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so the program cannot wait for a key or take one from the terminal
    // the tests run in.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv_strings = {SHOW_EXECUTABLE};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into argv_strings, so that vector must be complete before this loop and
    // stay unchanged until the spawn.
    for (std::string& arg : argv_strings) argv.push_back(arg.data());
    // posix_spawn finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    Result result;
    const int spawned = posix_spawn(&pid, SHOW_EXECUTABLE, &actions, nullptr, argv.data(), environ);
    // Released before the result is looked at, so that the early return does not leak it.
    // posix_spawn returns its error as a number, hence the comparison with 0.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    // WEXITSTATUS has a meaning only after a normal exit; otherwise status keeps its -1.
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
#endif
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
  }
  // Lists files and directories at any depth, as paths relative to "work", so a stray temporary
  // file shows up too. Sorted because directory iteration has no fixed order.
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(scratch_ / "work")) {
      names.push_back(fs::relative(entry.path(), scratch_ / "work").string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Counts newline characters, so a message counts as one line only if it ends with a newline.
  static int Lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  fs::path scratch_;
};

// A refused command line must leave standard output empty, and its message must contain the first
// argument, such as "--act" for "--act 2 --live".
TEST_F(ProgramTest, ABadCommandLineGetsOneLineAndStatus2) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--bogus"}, std::vector<std::string>{"--trace"},
        std::vector<std::string>{"--act", "2", "--live"},
        std::vector<std::string>{"--act", "3", "--record", "dir"}}) {
    const Result result = Run(args);
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_EQ(Lines(result.err), 1) << result.err;
    EXPECT_NE(result.err.find(args[0]), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ProgramTest, ATraceThatCannotBeWrittenGetsOneLineStatus2AndLeavesNoFile) {
  fs::create_directory(scratch_ / "work" / "a-directory");
  for (const fs::path& target :
       {scratch_ / "work" / "missing" / "show.trace",  // cannot be created
        scratch_ / "work" / "a-directory"}) {          // cannot be replaced, found only at the end
    SCOPED_TRACE(target.string());
    const Result result = Run({"--trace", target.string()});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(Lines(result.err), 1) << result.err;
    EXPECT_NE(result.err.find(target.string()), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    // The directory made above must be the sole entry after either failure: no partial or
    // temporary file, and no "missing" directory created on the way.
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{"a-directory"});
  }
}

TEST_F(ProgramTest, ATraceGoesToItsFileOrToStandardOutput) {
  const fs::path target = scratch_ / "work" / "show.trace";
  const Result to_file = Run({"--trace", target.string()});
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(to_file.err, "");
  // Any temporary file used while writing must be gone once the run succeeds.
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{"show.trace"});
  EXPECT_EQ(test_support::Sha256Hex(ReadFile(target)), core_test::kTraceSha256);

  const Result to_stdout = Run({"--trace", "-"});
  EXPECT_EQ(to_stdout.status, 0);
  // The same digest as for the file, so the two outputs are identical byte for byte, and any other
  // text printed to standard output would make this fail.
  EXPECT_EQ(test_support::Sha256Hex(to_stdout.out), core_test::kTraceSha256);
}

}  // namespace
