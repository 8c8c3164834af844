#include "platform/terminal/frame_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/terminal/model_terminal.h"
#include "tests/terminal/screen_fixtures.h"

namespace platform::terminal {
namespace {

using terminal_test::BlankScreen;
using terminal_test::ModelTerminal;

constexpr std::string_view kBegin = "\x1b[?2026h";
constexpr std::string_view kEnd = "\x1b[?2026l";

void Put(machine::CellBytes& cells, int row, int column, uint8_t character, uint8_t attribute) {
  cells[static_cast<std::size_t>(machine::CellOffset(row, column))] = character;
  cells[static_cast<std::size_t>(machine::CellOffset(row, column) + 1)] = attribute;
}

std::string Render(ShownScreen& shown, const machine::CellBytes& cells,
                   RenderSettings settings = {}) {
  std::string out;
  RenderFrame(shown, cells, settings, out);
  return out;
}

TEST(FrameRenderer, UnchangedScreenSendsNothing) {
  ShownScreen shown;
  machine::CellBytes cells = terminal_test::GreetingScreen(40, 7);
  Put(cells, 3, 3, 'B', 0x8C);  // blinking, but in the same phase both times
  const std::string first = Render(shown, cells);
  EXPECT_TRUE(first.starts_with(kBegin));
  EXPECT_TRUE(first.ends_with(kEnd));
  EXPECT_EQ(Render(shown, cells), "");
}

TEST(FrameRenderer, OneChangedCellIsOneMoveOneColourOneCharacter) {
  ShownScreen shown;
  machine::CellBytes cells = BlankScreen();
  Render(shown, cells);
  Put(cells, 10, 20, 'A', 0x1E);  // yellow on blue
  EXPECT_EQ(Render(shown, cells),
            "\x1b[?2026h\x1b[10;20H\x1b[38;2;255;255;85;48;2;0;0;170mA\x1b[?2026l");
  // The colours stay in force: the next cell in them needs only a move.
  Put(cells, 12, 1, 'B', 0x1E);
  EXPECT_EQ(Render(shown, cells), "\x1b[?2026h\x1b[12HB\x1b[?2026l");
}

TEST(FrameRenderer, ChoosesTheShorterWayPastUnchangedCells) {
  ShownScreen shown;
  machine::CellBytes cells = BlankScreen();
  Render(shown, cells);
  Put(cells, 3, 10, 'A', 0x07);
  Put(cells, 3, 12, 'C', 0x07);  // one unchanged blank between: rewritten, not jumped
  Put(cells, 3, 30, 'D', 0x07);  // far: a forward move
  Put(cells, 3, 79, 'E', 0x07);
  Put(cells, 4, 1, 'F', 0x07);  // next row, first column: carriage return and line feed
  Put(cells, 9, 1, 'G', 0x0F);  // a colour change: foreground only
  EXPECT_EQ(Render(shown, cells),
            "\x1b[?2026h\x1b[3;10H\x1b[38;2;170;170;170mA C\x1b[17CD\x1b[48CE\r\nF"
            "\x1b[9H\x1b[38;2;255;255;255mG\x1b[?2026l");
}

TEST(FrameRenderer, AFullBlockIsASpaceOnItsColourInEveryCharset) {
  for (const Charset charset : {Charset::Utf8, Charset::Ascii}) {
    SCOPED_TRACE(charset == Charset::Utf8 ? "UTF-8" : "ASCII");
    ShownScreen shown;
    machine::CellBytes cells = BlankScreen();
    RenderSettings settings = {.charset = charset};
    Render(shown, cells, settings);
    Put(cells, 2, 1, terminal_test::kFullBlock, 0x04);  // red
    Put(cells, 2, 2, terminal_test::kFullBlock, 0x04);
    Put(cells, 2, 3, terminal_test::kFullBlock, 0x8E);  // blinking yellow, on black
    Put(cells, 2, 4, 'x', 0x0C);                        // text after it, on black again
    EXPECT_EQ(Render(shown, cells, settings),
              "\x1b[?2026h\x1b[2H\x1b[48;2;170;0;0m  \x1b[48;2;255;255;85m "
              "\x1b[38;2;255;85;85;48;2;0;0;0mx\x1b[?2026l");
    // Blinked out, the blinking block shows its background, black.
    settings.blink = BlinkPhase::Hidden;
    EXPECT_EQ(Render(shown, cells, settings), "\x1b[?2026h\x1b[2D \x1b[?2026l");
  }
}

TEST(FrameRenderer, ALargerTerminalShowsTheScreenCentredOnBlack) {
  ShownScreen shown;
  machine::CellBytes cells = terminal_test::GreetingScreen(30, 4);
  const RenderSettings large = {.size = {101, 61}};
  ModelTerminal terminal(101, 61);
  terminal.Feed("\x1b[47m\x1b[2J");  // the terminal's own background: white
  terminal.Feed(Render(shown, cells, large));
  EXPECT_EQ(terminal_test::CompareWithCells(terminal, cells, BlinkPhase::Shown,
                                            ColorDepth::TrueColor, Charset::Utf8),
            "");
  EXPECT_EQ(terminal.wraps() + terminal.scrolls(), 0);
  // The screen's first cell is the terminal's (6, 11): 61 - 50 rows and 101 - 80 columns,
  // halved and rounded down.
  Put(cells, 1, 1, 'A', 0x0F);
  const std::string change = Render(shown, cells, large);
  EXPECT_TRUE(change.starts_with("\x1b[?2026h\x1b[6;11H")) << change;
  EXPECT_TRUE(change.ends_with("A\x1b[?2026l")) << change;
}

TEST(FrameRenderer, BlinkingCellsShowOnlyTheirBackgroundInTheHiddenPhase) {
  ShownScreen shown;
  machine::CellBytes cells = BlankScreen();
  Put(cells, 5, 5, 'X', 0x8F);  // blinking white on black
  Put(cells, 5, 6, 'Y', 0x0F);  // steady white on black
  RenderSettings settings;
  Render(shown, cells, settings);
  settings.blink = BlinkPhase::Hidden;
  EXPECT_EQ(Render(shown, cells, settings), "\x1b[?2026h\x1b[5;5H \x1b[?2026l");
  settings.blink = BlinkPhase::Shown;
  // The cursor stands just past the cell: one step back.
  EXPECT_EQ(Render(shown, cells, settings), "\x1b[?2026h\x1b[DX\x1b[?2026l");
}

TEST(FrameRenderer, FullRedrawWritesEveryCellAnew) {
  ShownScreen shown;
  const machine::CellBytes cells = terminal_test::GreetingScreen(10, 3);
  Render(shown, cells);
  const std::string full = Render(shown, cells, {.redraw = Redraw::Full});
  // No clear, which would show the terminal's own background for a moment where synchronized
  // output is not understood.
  EXPECT_TRUE(full.starts_with("\x1b[?2026h\x1b[0m")) << full.substr(0, 20);
  EXPECT_EQ(full.find("\x1b[2J"), std::string::npos);
  ModelTerminal terminal(80, 50);
  terminal.Feed("\x1b[38;5;1m@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@");  // stale cells and colours
  terminal.Feed(full);
  EXPECT_EQ(terminal_test::CompareWithCells(terminal, cells, BlinkPhase::Shown,
                                            ColorDepth::TrueColor, Charset::Utf8),
            "");
}

TEST(FrameRenderer, AChangedTerminalSizeRedrawsEverything) {
  ShownScreen shown;
  const machine::CellBytes cells = terminal_test::ColourBandScreen(5);
  Render(shown, cells, {.size = {80, 50}});
  ModelTerminal terminal(100, 60);
  terminal.Feed(Render(shown, cells, {.size = {100, 60}}));
  EXPECT_EQ(terminal_test::CompareWithCells(terminal, cells, BlinkPhase::Shown,
                                            ColorDepth::TrueColor, Charset::Utf8),
            "");
}

// Every frame of a long run, fed to a terminal that wraps: after each one the terminal shows
// the cells exactly, nothing has wrapped or scrolled, and each frame is one synchronized update.
TEST(FrameRenderer, FramesKeepATerminalOfAnySizeExact) {
  struct Case {
    TerminalSize size;
    ColorDepth depth;
    Charset charset;
  };
  const Case cases[] = {
      {{80, 50}, ColorDepth::TrueColor, Charset::Utf8},
      {{80, 50}, ColorDepth::Palette256, Charset::Ascii},
      {{80, 50}, ColorDepth::Basic16, Charset::Utf8},
      {{81, 51}, ColorDepth::TrueColor, Charset::Utf8},
      {{120, 60}, ColorDepth::Palette256, Charset::Utf8},
      {{80, 24}, ColorDepth::Basic16, Charset::Utf8},
      {{40, 50}, ColorDepth::TrueColor, Charset::Ascii},
      {{1, 1}, ColorDepth::TrueColor, Charset::Utf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size.columns) + " x " + std::to_string(c.size.rows));
    ModelTerminal terminal(c.size.columns, c.size.rows);
    ShownScreen shown;
    terminal_test::FixtureRandom random(11);
    machine::CellBytes cells = BlankScreen();
    const machine::CellBytes sources[] = {terminal_test::GreetingScreen(60, 1),
                                          terminal_test::ColourBandScreen(2),
                                          terminal_test::MixedScreen(3)};
    for (int frame = 0; frame < 60; ++frame) {
      if (frame % 15 == 0) {
        cells = sources[frame / 15 % 3];
      } else {
        // A few cells from another screen, some in the last column and the last row.
        const machine::CellBytes& source = sources[random.Below(3)];
        for (int n = random.Below(40); n > 0; --n) {
          const int row =
              random.Below(4) == 0 ? machine::kScreenRows : 1 + random.Below(machine::kScreenRows);
          const int column = random.Below(4) == 0 ? machine::kScreenColumns
                                                  : 1 + random.Below(machine::kScreenColumns);
          const auto offset = static_cast<std::size_t>(machine::CellOffset(row, column));
          cells[offset] = source[offset];
          cells[offset + 1] = source[offset + 1];
        }
      }
      const RenderSettings settings = {
          .blink = random.Below(2) == 0 ? BlinkPhase::Shown : BlinkPhase::Hidden,
          .depth = c.depth,
          .charset = c.charset,
          .size = c.size,
          .redraw = frame == 45 ? Redraw::Full : Redraw::Changes};
      const std::string bytes = Render(shown, cells, settings);
      if (!bytes.empty()) {
        ASSERT_TRUE(bytes.starts_with(kBegin) && bytes.ends_with(kEnd)) << "frame " << frame;
      }
      terminal.Feed(bytes);
      ASSERT_EQ(
          terminal_test::CompareWithCells(terminal, cells, settings.blink, c.depth, c.charset), "")
          << "frame " << frame;
      ASSERT_EQ(terminal.wraps(), 0) << "frame " << frame;
      ASSERT_EQ(terminal.scrolls(), 0) << "frame " << frame;
      ASSERT_FALSE(terminal.synchronized()) << "frame " << frame;
      ASSERT_TRUE(terminal.oddities().empty()) << terminal.oddities().front();
    }
  }
}

// Under a budget (a slow link), each update brings whole rows up to date, round the screen, so
// no row waits for more than a screen's worth of updates while the show moves on; once it
// stands still the updates go on until the terminal shows exactly the picture, a full redraw's
// surround included, and then nothing more is sent.
TEST(FrameRenderer, UpdatesUnderABudgetTakeTurnsAndCatchUp) {
  constexpr std::size_t kBudget = 2048;
  for (const TerminalSize size :
       {TerminalSize{80, 50}, TerminalSize{130, 70}, TerminalSize{60, 30}}) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    const int rows = std::min(size.rows, machine::kScreenRows);
    ModelTerminal terminal(size.columns, size.rows);
    terminal.Feed("\x1b[47m\x1b[2J");  // the terminal's own background: white
    ShownScreen shown;
    terminal_test::FixtureRandom random(7);
    std::vector<int> waited(static_cast<std::size_t>(rows), 0);  // updates since up to date
    int most_waited = 0;
    RenderSettings settings = {.depth = ColorDepth::Basic16, .size = size, .budget_bytes = kBudget};
    machine::CellBytes cells{};
    // The colour band: every cell changes every step.
    for (int update = 0; update < 60; ++update) {
      cells = terminal_test::ColourBandScreen(static_cast<uint32_t>(update));
      settings.blink = random.Below(2) == 0 ? BlinkPhase::Shown : BlinkPhase::Hidden;
      settings.redraw = update == 20 ? Redraw::Full : Redraw::Changes;
      const std::string bytes = Render(shown, cells, settings);
      ASSERT_TRUE(bytes.starts_with(kBegin) && bytes.ends_with(kEnd)) << "update " << update;
      // The budget, passed by the row that spends it at most (a row of surround or of cells).
      EXPECT_LE(bytes.size(), kBudget + 2000) << "update " << update;
      EXPECT_TRUE(shown.behind) << "a screen of noise does not fit in 2 kB";
      terminal.Feed(bytes);
      for (int row = 1; row <= rows; ++row) {
        bool current = true;
        for (int column = 1; column <= std::min(size.columns, machine::kScreenColumns); ++column) {
          const auto offset = static_cast<std::size_t>(machine::CellOffset(row, column));
          current = current && shown.cells[static_cast<std::size_t>(
                                   (row - 1) * machine::kScreenColumns + column - 1)] ==
                                   Visible(cells[offset], cells[offset + 1], settings.blink);
        }
        int& count = waited[static_cast<std::size_t>(row - 1)];
        count = current ? 0 : count + 1;
        // Once the full redraw (each of its rows in turn, top to bottom) has had time to end.
        if (update >= 45) most_waited = std::max(most_waited, count);
      }
    }
    // About 5 rows an update at 16 colours: a row waits for the other rows' turns, no more.
    EXPECT_EQ(shown.surround_row, 0) << "the full redraw has ended";
    EXPECT_GT(most_waited, 0);
    EXPECT_LE(most_waited, rows / 4 + 1);
    // The show stands still: the updates catch up, to the exact picture.
    int updates = 0;
    while (shown.behind && updates < 100) {
      terminal.Feed(Render(shown, cells, settings));
      ++updates;
    }
    EXPECT_FALSE(shown.behind);
    EXPECT_EQ(terminal_test::CompareWithCells(terminal, cells, settings.blink, settings.depth,
                                              settings.charset),
              "");
    EXPECT_EQ(terminal.wraps() + terminal.scrolls(), 0);
    EXPECT_TRUE(terminal.oddities().empty());
    EXPECT_EQ(Render(shown, cells, settings), "");
  }
}

// A budget the frame fits in changes nothing: a fast link gets the very bytes it got before.
TEST(FrameRenderer, ABudgetTheFrameFitsInSendsTheWholeFrame) {
  ShownScreen whole;
  ShownScreen budgeted;
  for (int frame = 0; frame < 6; ++frame) {
    const machine::CellBytes cells =
        frame % 2 == 0 ? terminal_test::MixedScreen(frame) : terminal_test::ColourBandScreen(frame);
    RenderSettings settings = {.size = {100, 60},
                               .redraw = frame == 3 ? Redraw::Full : Redraw::Changes};
    const std::string bytes = Render(whole, cells, settings);
    settings.budget_bytes = bytes.size();
    EXPECT_EQ(Render(budgeted, cells, settings), bytes) << "frame " << frame;
    EXPECT_FALSE(budgeted.behind);
  }
}

TEST(FrameRenderer, LeastBytesCountOnlyCharactersAndColourRuns) {
  ShownScreen shown;
  machine::CellBytes cells = BlankScreen();
  Render(shown, cells);
  EXPECT_EQ(LeastFrameBytes(shown, cells, {}), 0u);
  Put(cells, 10, 20, 219, 0x04);  // two red blocks: one colour change, two spaces
  Put(cells, 10, 21, 219, 0x04);
  Put(cells, 40, 1, 'A', 0x04);  // red on black: both colours change
  const std::size_t blocks_sgr = std::string_view("\x1b[48;2;170;0;0m").size();
  const std::size_t text_sgr = std::string_view("\x1b[38;2;170;0;0;48;2;0;0;0m").size();
  const std::size_t least = LeastFrameBytes(shown, cells, {});
  EXPECT_EQ(least, blocks_sgr + 2 + text_sgr + 1);
  // What is sent on top: the frame markers and two moves.
  EXPECT_EQ(Render(shown, cells).size(),
            least + kBegin.size() + kEnd.size() + std::string_view("\x1b[10;20H\x1b[40H").size());
}

TEST(FrameRenderer, LeastBytesOfAFullRedrawCountTheSurround) {
  const machine::CellBytes cells = terminal_test::ColourBandScreen(3);
  const RenderSettings settings = {.size = {100, 60}};
  ShownScreen shown;
  const std::size_t least = LeastFrameBytes(shown, cells, settings);
  // 6,000 cells of one byte each, and colour changes on top.
  EXPECT_GT(least, 6000u);
  EXPECT_LE(least, Render(shown, cells, settings).size());
  ShownScreen exact;
  EXPECT_LT(LeastFrameBytes(exact, cells, {}) + 2000, least) << "the 2,000 cells around it";
}

}  // namespace
}  // namespace platform::terminal

namespace platform::terminal {
namespace {

// A size a client made up (65535 x 65535 over ssh) would cost gigabytes a frame drawn cell by
// cell: it is drawn as the largest usable size at most.
TEST(FrameRenderer, AnUnusableSizeCostsNoMoreThanTheLargestUsable) {
  ShownScreen shown;
  std::string out;
  RenderFrame(shown, terminal_test::GreetingScreen(60, 1),
              {.size = {65535, 65535}, .redraw = Redraw::Full}, out);
  EXPECT_GT(out.size(), 1'000'000u);
  EXPECT_LT(out.size(), 1'100'000u);
}

}  // namespace
}  // namespace platform::terminal
