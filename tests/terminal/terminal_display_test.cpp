// The terminal display driven in-process on a pseudo-terminal (tests/terminal/pty_display.h):
// the test reads what the display writes into the model terminal and types keys.

#include "platform/terminal/terminal_display.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "machine/fatal_error.h"
#include "platform/terminal/frame_flow.h"
#include "tests/terminal/model_terminal.h"
#include "tests/terminal/pty_display.h"
#include "tests/terminal/screen_fixtures.h"

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using terminal_test::Keys;
using terminal_test::ModelTerminal;
using terminal_test::PtyDisplay;
using terminal_test::SameSettings;
using terminal_test::Signals;

TEST(TerminalDisplay, TakesTheTerminalOverAndGivesItBackAsFound) {
  PtyDisplay t;
  const termios before = t.pty.Settings();
  const int flags_before = fcntl(t.pty.slave(), F_GETFL);
  t.Start();

  const termios during = t.pty.Settings();
  EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C and Ctrl-Z must still raise signals";

  t.screen.MoveCursor(24, 34);
  t.screen.PrintText(terminal_test::kGreeting, machine::Newline::No);
  ASSERT_TRUE(t.pty.WaitForText("HELLO WORLD !!!"));
  {
    ModelTerminal terminal(80, 50);
    terminal.Feed(t.pty.output());
    EXPECT_TRUE(terminal.alternate_screen());
    EXPECT_FALSE(terminal.cursor_visible());
    EXPECT_FALSE(terminal.auto_wrap());
  }
  // Written just before the end: the final frame must still carry it.
  t.screen.SetColour(14, 1);
  t.screen.MoveCursor(50, 66);
  t.screen.PrintText(terminal_test::kGreeting, machine::Newline::No);
  t.display.ShowFinalFrame();
  t.pty.WaitForQuiet();

  ModelTerminal terminal(80, 50);
  EXPECT_EQ(t.CompareWithScreen(terminal), "");
  EXPECT_FALSE(terminal.alternate_screen());
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_TRUE(terminal.auto_wrap());
  EXPECT_FALSE(terminal.synchronized());
  EXPECT_TRUE(terminal.oddities().empty()) << terminal.oddities().front();
  EXPECT_TRUE(terminal.palette_set().empty()) << "the entry the questions set is given back";
  EXPECT_TRUE(SameSettings(before, t.pty.Settings()));
  EXPECT_EQ(fcntl(t.pty.slave(), F_GETFL), flags_before);
  const DisplayCounters stats = t.display.counters();
  EXPECT_GE(stats.frames_drawn, 2u);
  EXPECT_GE(t.pty.output().size(), stats.bytes_sent);  // the pty adds a CR to each line feed
}

// The show's palette only where the terminal took the change the questions made. Where it
// reads its palette back but keeps it, as zutty, 24-bit colour (zutty renders it); where
// --colors is given, its own palette. Either way the entry the questions set is given back as
// read before the first frame, and the palette is as found at the end.
TEST(TerminalDisplay, ThePaletteIsTheShowsOnlyWhereTheTerminalTookTheChange) {
  using Answers = terminal_test::Pty::Answers;
  // The environment says 16 colours: 24-bit colour can only come from the answers.
  const std::string term = std::getenv("TERM") != nullptr ? std::getenv("TERM") : "";
  const char* const colorterm = std::getenv("COLORTERM");
  const std::string saved_colorterm = colorterm != nullptr ? colorterm : "";
  setenv("TERM", "xterm", 1);
  unsetenv("COLORTERM");
  struct Case {
    const char* name;
    Answers answers;
    std::optional<ColorDepth> colors;
    bool show_palette;
  };
  const Case cases[] = {
      {"takes the change", Answers::WithPalette, std::nullopt, true},
      {"keeps its palette", Answers::KeepingPalette, std::nullopt, false},
      {"takes the change, --colors given", Answers::WithPalette, ColorDepth::TrueColor, false},
  };
  const std::array<std::string, 16> found = terminal_test::Pty(TerminalSize{80, 50}).palette();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDisplay t({.colors = c.colors});
    t.pty.Answer(c.answers);
    t.Start();
    t.screen.SetColour(14, 1);
    t.screen.PrintText(terminal_test::kGreeting, machine::Newline::No);
    ASSERT_TRUE(t.pty.WaitForText("HELLO WORLD !!!"));
    const std::string output = t.pty.output();
    const std::size_t first_frame = output.find("\x1b[?2026h");
    ASSERT_NE(first_frame, std::string::npos);
    const std::array<std::string, 16> during = t.pty.palette();
    if (c.show_palette) {
      EXPECT_EQ(during[3], "rgb:aa/55/00") << "brown, where SGR 33 draws it";
      EXPECT_EQ(during[11], "rgb:ff/ff/55") << "yellow, where SGR 93 draws it";
      EXPECT_EQ(output.find("38;2;255;255;85", first_frame), std::string::npos);
    } else {
      EXPECT_EQ(during, found);
      EXPECT_LT(output.find("\x1b]4;3;" + found[3]), first_frame);
      EXPECT_NE(output.find("38;2;255;255;85", first_frame), std::string::npos) << "24-bit";
    }
    t.display.Restore();
    t.pty.WaitForQuiet();
    EXPECT_EQ(t.pty.palette(), found);
  }
  setenv("TERM", term.c_str(), 1);
  if (colorterm != nullptr) setenv("COLORTERM", saved_colorterm.c_str(), 1);
}

TEST(TerminalDisplay, QAndALoneEscapeStopTheShowOtherKeysDoNot) {
  struct Case {
    const char* name;
    std::string keys;
    bool stops;
  };
  const Case cases[] = {
      {"q", "q", true},
      {"Q", "Q", true},
      {"Escape", "\x1b", true},
      {"arrow up", "\x1b[A", false},
      {"ctrl+up", "\x1b[1;5A", false},
      {"F1", "\x1bOP", false},
      {"Alt+q", "\x1bq", false},
      {"x", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDisplay t;
    t.Start();
    t.pty.Type(c.keys);
    if (c.stops) {
      EXPECT_EQ(t.WaitForStop(), std::optional<int>(0));
    } else {
      // Longer than an Escape waits for the rest of its sequence.
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(t.stop.requested().has_value());
      t.pty.Type("q");  // and the keys after it are read as keys again
      EXPECT_EQ(t.WaitForStop(), std::optional<int>(0));
    }
    t.display.Restore();
  }
}

// The player's keys reach the control; the title says "paused" while it is, and the title found
// comes back on going on and at the end (xterm's title stack, known from its name).
TEST(TerminalDisplay, PlayerKeysDriveTheControlAndThePauseSetsTheTitle) {
  PlayerControl control(Seeking::Exact);
  PtyDisplay t({.player = &control});
  t.pty.Answer(terminal_test::Pty::Answers::AsXterm);
  t.Start();
  const auto title_now = [&t] {
    ModelTerminal terminal(80, 50);
    terminal.Feed(t.pty.output());
    return terminal.title();
  };
  ASSERT_TRUE(t.pty.WaitFor(
      [](const std::string& out) { return out.find("\x1b[22;0t") != std::string::npos; }));
  EXPECT_EQ(title_now(), "shell");

  t.pty.Type(" ");
  ASSERT_TRUE(t.pty.WaitForText("textshow \u2014 paused"));
  EXPECT_TRUE(control.paused());
  EXPECT_EQ(title_now(), "textshow \u2014 paused");

  const std::pair<std::string, PlayerCommand> keys[] = {
      {"n", PlayerCommand::NextAct},       {"\x1b[D", PlayerCommand::PreviousAct},
      {"\x1b[1~", PlayerCommand::Restart}, {",", PlayerCommand::StepBack},
      {".", PlayerCommand::StepForward},
  };
  for (const auto& [typed, command] : keys) {
    t.pty.Type(typed);
    std::optional<PlayerRequest> taken;
    for (int i = 0; i < 100 && !taken; ++i) {
      std::this_thread::sleep_for(10ms);
      taken = control.TakeCommand();
    }
    EXPECT_EQ(taken.value_or(PlayerRequest{}).command, command) << typed;
  }
  EXPECT_FALSE(t.stop.requested().has_value());

  t.pty.Type(" ");
  ASSERT_TRUE(t.pty.WaitFor([](const std::string& out) {
    return out.rfind("\x1b[23;0t\x1b[22;0t") != std::string::npos;
  }));
  EXPECT_FALSE(control.paused());
  EXPECT_EQ(title_now(), "shell");
  t.pty.Type(" ");
  ASSERT_TRUE(t.pty.WaitFor([](const std::string& out) {
    return out.rfind("paused") > out.rfind("\x1b[23;0t\x1b[22;0t");
  }));
  t.display.Restore();
  t.pty.WaitForQuiet();
  ModelTerminal terminal(80, 50);
  terminal.Feed(t.pty.output());
  EXPECT_EQ(terminal.title(), "shell") << "paused at the end, the title found is back";
  EXPECT_EQ(terminal.titles_pushed(), 0u);
  EXPECT_TRUE(terminal.oddities().empty()) << terminal.oddities().front();
}

// A terminal that does not say it keeps a title stack (urxvt, st, GNU screen) would keep
// "paused" after the show: its title is never changed.
TEST(TerminalDisplay, TheTitleIsLeftAloneWhereItCannotBeGivenBack) {
  PlayerControl control(Seeking::Exact);
  PtyDisplay t({.player = &control});
  t.Start();
  t.pty.Type(" ");
  for (int i = 0; i < 100 && !control.paused(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(control.paused());
  t.pty.Type(" ");
  for (int i = 0; i < 100 && control.paused(); ++i) std::this_thread::sleep_for(10ms);
  t.display.Restore();
  t.pty.WaitForQuiet();
  EXPECT_EQ(t.pty.output().find("\x1b]2;"), std::string::npos) << "no title set";
}

// While the player races through a jump, the terminal keeps what it shows; the target's
// picture comes once the frames are shown again.
TEST(TerminalDisplay, HiddenFramesKeepThePictureUntilShownAgain) {
  PlayerControl control(Seeking::Exact);
  PtyDisplay t({.player = &control});
  t.Start();
  t.screen.MoveCursor(24, 34);
  t.screen.PrintText(terminal_test::kGreeting, machine::Newline::No);
  ASSERT_TRUE(t.pty.WaitForText("HELLO WORLD !!!"));
  control.HideFrames();
  t.screen.MoveCursor(10, 1);
  t.screen.PrintText("RACING THROUGH", machine::Newline::No);
  std::this_thread::sleep_for(200ms);  // a dozen frame times
  EXPECT_EQ(t.pty.output().find("RACING THROUGH"), std::string::npos);
  t.screen.MoveCursor(10, 1);
  t.screen.PrintText("THE TARGET    ", machine::Newline::No);
  control.ShowFrames();
  ASSERT_TRUE(t.pty.WaitForText("THE TARGET"));
  EXPECT_EQ(t.pty.output().find("RACING THROUGH"), std::string::npos);
  t.display.ShowFinalFrame();
  t.pty.WaitForQuiet();
  ModelTerminal terminal(80, 50);
  EXPECT_EQ(t.CompareWithScreen(terminal), "");
}

TEST(TerminalDisplay, SignalsRequestAStopWithTheShellsStatus) {
  const std::pair<int, int> cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto& [signal_number, status] : cases) {
    PtyDisplay t({.signals = Signals::Handled});
    t.display.Open();
    std::raise(signal_number);
    EXPECT_EQ(t.stop.requested(), std::optional<int>(status)) << signal_number;
    t.display.Restore();
  }
  // Given back: the signal's own action is in place again.
  struct sigaction now {};
  sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST(TerminalDisplay, ATerminalThatTakesNothingNeitherHoldsTheShowNorLosesTheNewestFrame) {
  PtyDisplay t;
  t.Start();
  t.pty.Pause(true);
  // Whole screens of changes while nothing is read: the pty's buffer fills at once.
  for (uint32_t frame = 0; frame < 40; ++frame) {
    const machine::CellBytes cells = terminal_test::MixedScreen(frame);
    for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
      t.screen.WriteCellByte(offset, cells[static_cast<std::size_t>(offset)]);
      t.screen.WriteCellByte(offset + 1, cells[static_cast<std::size_t>(offset)] & 0x7F);
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(t.display.counters().frames_skipped, 0u);
  t.pty.Pause(false);
  t.pty.WaitForQuiet();
  ModelTerminal terminal(80, 50);
  EXPECT_EQ(t.CompareWithScreen(terminal), "");
  EXPECT_EQ(terminal.wraps() + terminal.scrolls(), 0);
  t.display.Restore();
}

TEST(TerminalDisplay, StuckTerminalStillGetsItsSettingsBack) {
  PtyDisplay t;
  const termios before = t.pty.Settings();
  t.Start();
  t.pty.Pause(true);
  for (uint32_t frame = 0; frame < 10; ++frame) {
    const machine::CellBytes cells = terminal_test::MixedScreen(frame);
    for (int offset = 0; offset < machine::kCellBytes; ++offset) {
      t.screen.WriteCellByte(offset, cells[static_cast<std::size_t>(offset)]);
    }
    std::this_thread::sleep_for(20ms);
  }
  t.display.ShowFinalFrame();  // returns although the terminal takes nothing
  EXPECT_TRUE(SameSettings(before, t.pty.Settings()));
}

// Waits (two seconds at most) until `done`.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Fills the whole screen with blocks of `attribute`.
void FillScreen(machine::TextScreen& screen, uint8_t attribute) {
  for (int cell = 0; cell < machine::kScreenColumns * machine::kScreenRows; ++cell) {
    screen.WriteCellByte(cell * 2, terminal_test::kFullBlock);
    screen.WriteCellByte(cell * 2 + 1, attribute);
  }
}

// The blink, the calm rule and the count of large transitions are the frame presenter's
// (frame_presenter_test.cpp): here the terminal's frames go through it, on the clock the
// display is given. While that clock stands still, calm holds every flash after the first.
TEST(TerminalDisplay, FramesGoThroughTheCalmRuleOnTheDisplaysClock) {
  for (const Calm calm : {Calm::On, Calm::Off}) {
    SCOPED_TRACE(calm == Calm::On ? "calm" : "not calm");
    SetFrameClock clock;
    PtyDisplay t({.calm = calm, .frame_clock = &clock});
    t.Start();
    FillScreen(t.screen, 15);
    ASSERT_TRUE(Eventually([&] { return t.display.counters().large_transitions == 1; }));
    const uint64_t drawn = t.display.counters().frames_drawn;
    FillScreen(t.screen, 0);
    if (calm == Calm::On) {
      std::this_thread::sleep_for(100ms);  // six frame times
      EXPECT_EQ(t.display.counters().frames_drawn, drawn) << "held while the clock stands still";
      clock.Advance(CalmPolicy::kLargeTransitionSpacingMs);
    }
    ASSERT_TRUE(Eventually([&] { return t.display.counters().large_transitions == 2; }));
    t.display.ShowFinalFrame();
    t.pty.WaitForQuiet();
    ModelTerminal terminal(80, 50);
    EXPECT_EQ(t.CompareWithScreen(terminal), "") << "the black screen is shown";
  }
}

TEST(TerminalDisplay, BlinkingCellsAloneKeepFramesComing) {
  for (const bool blinking : {false, true}) {
    SCOPED_TRACE(blinking ? "blinking" : "steady");
    SetFrameClock clock;
    PtyDisplay t({.frame_clock = &clock});
    t.Start();
    t.screen.SetColour(blinking ? 30 : 14, 1);
    t.screen.PrintText("BLINK", machine::Newline::No);
    ASSERT_TRUE(t.pty.WaitForText("BLINK"));
    const uint64_t settled = t.display.counters().frames_drawn;
    // Longer than the half cycle on the steady clock: the blink follows the display's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(kBlinkCycleMs / 2 + 50));
    EXPECT_EQ(t.display.counters().frames_drawn, settled) << "the clock stands still";
    clock.Advance(kBlinkCycleMs / 2);
    if (blinking) {
      EXPECT_TRUE(Eventually([&] { return t.display.counters().frames_drawn == settled + 1; }))
          << "the blinking cells turn at the half cycle";
    } else {
      std::this_thread::sleep_for(100ms);  // six frame times
      EXPECT_EQ(t.display.counters().frames_drawn, settled) << "an unchanged screen sends nothing";
    }
    t.display.Restore();
  }
}

// Every cell a full block of its own colour, none blinking, as the colour band: 20 kB a frame at
// 16 colours, 70 kB in 24-bit colour.
void FillWithNoise(machine::TextScreen& screen, uint32_t seed) {
  terminal_test::FixtureRandom random(seed);
  for (int row = 1; row <= machine::kScreenRows; ++row) {
    for (int column = 1; column <= machine::kScreenColumns; ++column) {
      screen.WriteCellByte(machine::CellOffset(row, column), terminal_test::kFullBlock);
      screen.WriteCellByte(machine::CellOffset(row, column) + 1, 1 + random.Below(15));
    }
  }
}

// The synchronized updates in `bytes`, each with its size.
std::vector<std::size_t> UpdateSizes(std::string_view bytes) {
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0; (at = bytes.find("\x1b[?2026h", at)) != std::string_view::npos;) {
    const std::size_t end = bytes.find("\x1b[?2026l", at);
    if (end == std::string_view::npos) break;
    sizes.push_back(end - at);
    at = end;
  }
  return sizes;
}

// A terminal whose answers come 100 ms late, as at the end of a long link: until the answers
// tell the link's rate the updates are small, and the screen, standing still, is brought up to
// date update by update until the terminal shows exactly its picture; once the answers show the
// link quick, whole frames again.
TEST(TerminalDisplay, ADistantTerminalGetsSmallUpdatesUntilTheLinkShowsItselfQuick) {
  PtyDisplay t;
  t.pty.AnswerAfter(100ms);
  t.Start();
  FillWithNoise(t.screen, 1);
  t.pty.WaitForQuiet();
  const std::vector<std::size_t> first = UpdateSizes(t.pty.output());
  ASSERT_GT(first.size(), 2u);
  EXPECT_LE(first.front(), FrameFlow::kFirstBudgetBytes + 1600) << "one row past the budget";
  ModelTerminal terminal(80, 50);
  EXPECT_EQ(t.CompareWithScreen(terminal), "");
  const std::size_t later = t.pty.output().size();
  FillWithNoise(t.screen, 2);
  t.pty.WaitForQuiet();
  const std::vector<std::size_t> whole = UpdateSizes(t.pty.output().substr(later));
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_GT(whole.front(), 60'000u);
  ModelTerminal again(80, 50);
  EXPECT_EQ(t.CompareWithScreen(again), "");
  t.display.Restore();
}

// The terminal going away without a hangup (the program in a session of its own, the emulator
// closed): the display's reads and writes fail with EIO, and the show stops as on SIGHUP rather
// than playing on blind.
TEST(TerminalDisplay, ATerminalThatGoesAwayStopsTheShowWith129) {
  PtyDisplay t;
  t.Start();
  t.screen.PrintText("HELLO", machine::Newline::No);
  ASSERT_TRUE(t.pty.WaitForText("HELLO"));
  EXPECT_FALSE(t.stop.requested());
  t.pty.Hangup();
  EXPECT_EQ(t.WaitForStop(), 129);
  t.display.Restore();  // restores nothing it cannot reach, and returns
}

TEST(TerminalDisplay, OutputThatIsNotATerminalFailsAtOnce) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  StopSignal stop;
  machine::TextScreen screen;
  TerminalOptions options;
  options.output_fd = pipe_fds[1];
  options.input_fd = pipe_fds[0];
  TerminalDisplay display(screen, stop, options);
  screen.SetDevice(&display);
  try {
    screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    ADD_FAILURE() << "no error";
  } catch (const machine::FatalError& error) {
    EXPECT_EQ(error.message(), machine::kIllegalFunctionCall);
    EXPECT_NE(error.where().find("not a terminal"), std::string::npos) << error.where();
  }
  display.Restore();
  close(pipe_fds[1]);
  char byte = 0;
  EXPECT_EQ(read(pipe_fds[0], &byte, 1), 0) << "nothing written to a file or pipe";
  close(pipe_fds[0]);
}

TEST(TerminalDisplay, SmallTerminalWithoutKeyboardFailsNamingTheSizes) {
  PtyDisplay t({.size = {80, 24}, .keys = Keys::None});
  try {
    t.screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
    ADD_FAILURE() << "no error";
  } catch (const machine::FatalError& error) {
    EXPECT_EQ(error.message(), machine::kIllegalFunctionCall);
    EXPECT_EQ(error.where(), "SetTextMode(80, 50): the terminal has 80 x 24 cells");
  }
  EXPECT_FALSE(t.display.CanWaitForKey());
  t.display.Restore();
  t.pty.WaitForQuiet();
  const std::string out = t.pty.output();
  const std::size_t grow = out.find("\x1b[8;50;80t");
  EXPECT_NE(grow, std::string::npos) << "asked the terminal to grow";
  EXPECT_EQ(out.find("\x1b[8;24;80t", grow), std::string::npos)
      << "it did not grow: nothing to set back";
}

TEST(TerminalDisplay, ATerminalThatGrewWhenAskedIsSetBackUnlessResizedSince) {
  struct Case {
    const char* name;
    std::optional<TerminalSize> resized_to;  // by the user, during the show
    bool set_back;
  };
  const Case cases[] = {
      {"kept the size it took", std::nullopt, true},
      {"made larger by hand", TerminalSize{100, 60}, false},
      {"made smaller by hand", TerminalSize{80, 40}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyDisplay t({.size = {80, 24}});
    auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
    ASSERT_TRUE(t.pty.WaitForText("\x1b[8;50;80t"));
    t.pty.Resize({80, 50});  // as xterm and urxvt do when asked
    std::raise(SIGWINCH);
    ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
    EXPECT_NO_THROW(entered.get());
    if (c.resized_to) {
      t.pty.Resize(*c.resized_to);
      std::raise(SIGWINCH);
      std::this_thread::sleep_for(100ms);
    }
    t.display.Restore();
    t.pty.WaitForQuiet();
    EXPECT_EQ(t.pty.output().find("\x1b[8;24;80t") != std::string::npos, c.set_back);
  }
}

TEST(TerminalDisplay, WhereTheResizeRequestIsWithheldTheUserIsAskedAtOnce) {
  PtyDisplay t({.size = {80, 24}, .resize = ResizeRequest::Withhold});
  auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
  ASSERT_TRUE(t.pty.WaitForText("press q to quit"));
  EXPECT_EQ(t.pty.output().find("\x1b[8;"), std::string::npos) << "no resize request";
  t.pty.Type("q");
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(entered.get(), machine::FatalError);
  t.display.Restore();
}

TEST(TerminalDisplay, SmallTerminalAsksTheUserAndGoesOnOnceLarger) {
  PtyDisplay t({.size = {80, 24}});
  auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
  ASSERT_TRUE(t.pty.WaitForText("The terminal has 80 x 24 cells;"));
  EXPECT_TRUE(t.pty.WaitForText("press q to quit"));
  t.pty.Resize({100, 40});  // larger, still not enough
  std::raise(SIGWINCH);
  ASSERT_TRUE(t.pty.WaitForText("The terminal has 100 x 40 cells;"));
  t.pty.Resize({80, 50});
  std::raise(SIGWINCH);
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  EXPECT_NO_THROW(entered.get());
  EXPECT_TRUE(t.display.CanWaitForKey());
  t.display.Restore();
}

TEST(TerminalDisplay, GivingUpAtTheSizePromptIsAnIllegalFunctionCall) {
  for (const char* answer : {"q", "\x1b"}) {
    PtyDisplay t({.size = {60, 20}});
    auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
    ASSERT_TRUE(t.pty.WaitForText("press q to quit"));
    t.pty.Type(answer);
    ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
    try {
      entered.get();
      ADD_FAILURE() << "no error";
    } catch (const machine::FatalError& error) {
      EXPECT_EQ(error.message(), machine::kIllegalFunctionCall);
      EXPECT_NE(error.where().find("60 x 20"), std::string::npos) << error.where();
    }
    EXPECT_FALSE(t.display.CanWaitForKey()) << "the key that gave up was the answer";
    EXPECT_FALSE(t.stop.requested().has_value());
    t.display.Restore();
  }
}

TEST(TerminalDisplay, CtrlCAtTheSizePromptEndsTheShowAsAnywhereElse) {
  PtyDisplay t({.size = {60, 20}, .signals = Signals::Handled});
  auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
  ASSERT_TRUE(t.pty.WaitForText("press q to quit"));
  std::raise(SIGINT);
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  try {
    entered.get();
    ADD_FAILURE() << "no stop";
  } catch (const StopRequested& stop) {
    EXPECT_EQ(stop.exit_status, 130);
  } catch (const machine::FatalError& error) {
    ADD_FAILURE() << "a fatal error: " << error.Describe();
  }
  t.display.Restore();
}

TEST(TerminalDisplay, WaitForKeyEndsOnAKeyOrAStop) {
  PtyDisplay t({.signals = Signals::Handled});
  t.screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  ASSERT_TRUE(t.display.CanWaitForKey());
  std::thread typist([&t] {
    std::this_thread::sleep_for(100ms);
    t.pty.Type("q");
  });
  t.display.WaitForKey();
  typist.join();
  EXPECT_FALSE(t.stop.requested().has_value()) << "the awaited key is not a request to stop";
  std::thread interrupter([] {
    std::this_thread::sleep_for(100ms);
    std::raise(SIGINT);
  });
  t.display.WaitForKey();
  interrupter.join();
  EXPECT_EQ(t.stop.requested(), std::optional<int>(130));
  t.display.Restore();
}

}  // namespace
}  // namespace platform::terminal

namespace platform::terminal {
namespace {

using namespace std::chrono_literals;
using terminal_test::PtyDisplay;

// A program before left mouse tracking on: clicks, focus changes and a paste arrive as input.
// None is a key (a click at column 49 carries 'Q', one at column 16 a space); reporting is
// turned off at take-over.
TEST(TerminalDisplay, MouseFocusAndPasteNeverActAsKeys) {
  PlayerControl player(Seeking::Exact);
  PtyDisplay t({.player = &player});
  // Asked at take-over, the terminal says normal tracking (1000) was on and SGR reports (1006)
  // off; typed ahead, the answer is read as the terminal's would be.
  t.pty.Type("\x1b[?1000;1$y\x1b[?1006;2$y");
  t.Start();
  ASSERT_TRUE(t.pty.WaitForText("\x1b[?1000l"));
  EXPECT_NE(t.pty.output().find("\x1b[?1006l"), std::string::npos);
  t.pty.Type("\x1b[M Q!");           // X10 click, column 49
  t.pty.Type("\x1b[M\x20\x30\x21");  // X10 click, column 16
  t.pty.Type("\x1b[<0;49;10M\x1b[<0;49;10m");
  t.pty.Type("\x1b[32;16;3M");  // urxvt's encoding
  t.pty.Type("\x1b[I\x1b[O");
  t.pty.Type("\x1b[200~q n p . ,\x1b[201~");
  EXPECT_EQ(t.WaitForStop(), std::nullopt);
  EXPECT_FALSE(player.paused());
  t.pty.Type("q");
  EXPECT_EQ(t.WaitForStop(), 0);
  t.display.Restore();
  t.pty.WaitForQuiet();
  // Given back as found: tracking on again, SGR reports left off.
  const std::string out = t.pty.output();
  const std::size_t left = out.rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_NE(out.find("\x1b[?1000h", left), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1006h", left), std::string::npos);
}

// Keeps the screen changing everywhere, as the colour band does, until `done`.
void KeepChanging(machine::TextScreen& screen, const std::atomic<bool>& done) {
  for (int step = 0; !done; ++step) {
    screen.SetColour(step % 15 + 1, (step + 3) % 8);
    for (int row = 1; row <= machine::kScreenRows; ++row) {
      screen.MoveCursor(row, 1);
      screen.PrintText(std::string(machine::kScreenColumns, static_cast<char>('A' + step % 26)),
                       machine::Newline::No);
    }
    std::this_thread::sleep_for(5ms);
  }
}

// A viewer whose terminal stops reading (a stalled ssh link) while the show ends: the restoring
// bytes wait for it for seconds, not one, and arrive once it reads again; one that never reads
// again gets one line on standard error that says how to recover.
TEST(TerminalDisplay, ATerminalThatStopsReadingAtTheEndIsGivenBackWhenItReadsAgain) {
  for (const bool reads_again : {true, false}) {
    SCOPED_TRACE(reads_again ? "reads again after 2 s" : "never reads again");
    PtyDisplay t;
    // A terminal that answers is never sent more than two frames ahead, so its pty never
    // fills; one that does not answer is, until the pty is full.
    t.pty.Answer(terminal_test::Pty::Answers::None);
    t.Start();
    std::atomic<bool> done = false;
    std::thread show([&] { KeepChanging(t.screen, done); });
    // Any row of the changing screen: one letter shows for 5 ms of every 26 steps, so a frame
    // every 33 ms can miss a given letter for seconds (it did under AddressSanitizer).
    const bool drawing = t.pty.WaitFor([](const std::string& out) {
      for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (out.find(std::string(40, letter)) != std::string::npos) return true;
      }
      return false;
    });
    if (drawing) {
      t.pty.Pause(true);
      std::this_thread::sleep_for(500ms);  // frames pile up until the pty is full
    }
    done = true;
    show.join();
    ASSERT_TRUE(drawing) << "no row of the changing screen was drawn";

    char error_path[] = "/tmp/textshow-stderr-XXXXXX";
    const int error_file = mkstemp(error_path);
    ASSERT_GE(error_file, 0);
    const int saved_error = dup(STDERR_FILENO);
    dup2(error_file, STDERR_FILENO);
    const auto restore_start = std::chrono::steady_clock::now();
    auto restored = std::async(std::launch::async, [&] { t.display.Restore(); });
    if (reads_again) {
      std::this_thread::sleep_for(2s);
      t.pty.Pause(false);
    }
    const bool returned = restored.wait_for(10s) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - restore_start;
    dup2(saved_error, STDERR_FILENO);
    close(saved_error);
    t.pty.Pause(false);
    ASSERT_TRUE(returned);
    std::string said(512, '\0');
    said.resize(static_cast<std::size_t>(
        std::max<ssize_t>(0, pread(error_file, said.data(), said.size(), 0))));
    close(error_file);
    unlink(error_path);
    if (reads_again) {
      EXPECT_TRUE(t.pty.WaitForText("\x1b[?1049l"));
      EXPECT_LT(took, 4s);
      EXPECT_EQ(said, "");
    } else {
      EXPECT_GE(took, 4s);
      EXPECT_LT(took, 8s);
      EXPECT_NE(said.find("stty sane; tput rmcup; tput cnorm"), std::string::npos) << said;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    }
  }
}

// qterminal starts its command in a 14 x 2 pty that grows a moment later by itself: that growth
// is not the show's to undo. Set back only to the size the terminal had when it was asked.
TEST(TerminalDisplay, ATerminalIsSetBackOnlyToTheSizeItHadWhenAsked) {
  PtyDisplay t({.size = {14, 2}});
  t.pty.Answer(terminal_test::Pty::Answers::None);  // the size is checked after the answer wait
  auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
  std::this_thread::sleep_for(200ms);
  t.pty.Resize({60, 30});  // by itself, before any request
  ASSERT_TRUE(t.pty.WaitForText("\x1b[8;50;80t"));
  t.pty.Resize({80, 50});  // as asked
  std::raise(SIGWINCH);
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  EXPECT_NO_THROW(entered.get());
  t.display.Restore();
  t.pty.WaitForQuiet();
  EXPECT_NE(t.pty.output().find("\x1b[8;30;60t"), std::string::npos) << "set back as asked";
  EXPECT_EQ(t.pty.output().find("\x1b[8;2;14t"), std::string::npos) << "not to the first size";
}

// A screen that cannot hold the show's window (CSI 19 t) is not asked to grow past it.
TEST(TerminalDisplay, NoResizeRequestBeyondTheScreen) {
  PtyDisplay t({.size = {80, 24}});
  t.pty.Answer(terminal_test::Pty::Answers::None);
  t.pty.Type("\x1b[9;40;100t");  // the screen holds 100 x 40 cells
  auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
  ASSERT_TRUE(t.pty.WaitForText("press q to quit"));
  EXPECT_EQ(t.pty.output().find("\x1b[8;50;80t"), std::string::npos);
  t.pty.Type("q");
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  EXPECT_THROW(entered.get(), machine::FatalError);
  t.display.Restore();
}

// A size made up by a client (65535 x 65535 over ssh) or never set (0 x 0) is never drawn: the
// prompt says how to set it, and q gives up as at any prompt.
TEST(TerminalDisplay, AnUnknownOrUnusableSizePromptsHowToSetIt) {
  for (const TerminalSize size : {TerminalSize{65535, 65535}, TerminalSize{0, 0}}) {
    SCOPED_TRACE(SizeText(size));
    PtyDisplay t({.size = size});
    auto entered = std::async(std::launch::async, [&] { t.screen.SetTextMode(80, 50); });
    ASSERT_TRUE(t.pty.WaitForText("stty rows 50 cols 80"));
    EXPECT_EQ(t.pty.output().find("\x1b[8;"), std::string::npos) << "no resize request";
    EXPECT_LT(t.pty.output().size(), 2000u);
    t.pty.Type("q");
    ASSERT_EQ(entered.wait_for(1s), std::future_status::ready);
    EXPECT_THROW(entered.get(), machine::FatalError);
    t.display.Restore();
  }
}

}  // namespace
}  // namespace platform::terminal
