// The renderer's frames replayed in a real terminal emulator, xterm.js (the npm package
// @xterm/headless, run by node), which must then show every cell of the cell memory.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/terminal/frame_renderer.h"
#include "tests/terminal/model_terminal.h"
#include "tests/terminal/screen_fixtures.h"

namespace platform::terminal {
namespace {

std::string ColorName(int color, ColorDepth depth) {
  const auto index = static_cast<std::size_t>(color);
  std::ostringstream out;
  switch (depth) {
    case ColorDepth::TrueColor: {
      const Rgb rgb = platform::kPalette[index];
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02x%02x%02x", rgb.red, rgb.green, rgb.blue);
      return std::string("r") + hex;
    }
    case ColorDepth::Palette256:
      out << 'p' << int{kPalette256ForDisplay[index]};
      break;
    case ColorDepth::Basic16:
      out << 'p' << int{kAnsiForDisplay[index]};
      break;
  }
  return out.str();
}

// Every cell of the terminal: the 80 x 50 screen where it fits, centred in a larger one, with
// black blanks around it.
std::string ExpectedCells(const machine::CellBytes& cells, const RenderSettings& settings) {
  std::ostringstream out;
  out << "size " << settings.size.columns << ' ' << settings.size.rows << '\n';
  const terminal_test::ScreenPlace place =
      terminal_test::PlaceIn(settings.size.columns, settings.size.rows);
  for (int row = 1; row <= settings.size.rows; ++row) {
    for (int column = 1; column <= settings.size.columns; ++column) {
      const int screen_row = row - place.row_offset;
      const int screen_column = column - place.column_offset;
      terminal_test::ExpectedLook look{U' ', terminal_test::ExpectedLook::kAnyInk, 0};
      if (screen_row >= 1 && screen_row <= machine::kScreenRows && screen_column >= 1 &&
          screen_column <= machine::kScreenColumns) {
        const auto offset =
            static_cast<std::size_t>(machine::CellOffset(screen_row, screen_column));
        look = terminal_test::LookOf(cells[offset], cells[offset + 1], settings.blink,
                                     settings.charset);
      }
      out << row << ' ' << column << ' ' << std::hex << static_cast<uint32_t>(look.glyph)
          << std::dec << ' '
          << (look.foreground == terminal_test::ExpectedLook::kAnyInk
                  ? "*"
                  : ColorName(look.foreground, settings.depth))
          << ' ' << ColorName(look.background, settings.depth) << '\n';
    }
  }
  return out.str();
}

// The node found when the build was configured; SHOW_NODE overrides it (to try another version).
std::string NodeExecutable() {
  const char* chosen = std::getenv("SHOW_NODE");
  return chosen != nullptr && *chosen != '\0' ? chosen : SHOW_NODE_EXECUTABLE;
}

class XtermTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string node = NodeExecutable();
    if (node.empty() || node.ends_with("NOTFOUND") || !std::filesystem::exists(node)) {
      GTEST_SKIP() << "node is not installed: the frames cannot be replayed in xterm.js";
    }
    // Skipped as a missing Xvfb or PulseAudio is: the package is the project's to install
    // (scripts/setup), not the test's.
    if (!std::filesystem::exists(std::filesystem::path(SHOW_XTERM_DIR) / "node_modules" / "@xterm" /
                                 "headless")) {
      GTEST_SKIP() << "@xterm/headless is not installed: run npm ci in " << SHOW_XTERM_DIR;
    }
  }

  // Replays `frames` in an emulator of the frame's size; "" when every cell matches.
  static std::string Replay(const std::string& frames, const std::string& expected) {
    // The process's own names: the same test may run in another build tree at the same time.
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             std::string("-") + std::to_string(getpid());
    const std::filesystem::path dir = ::testing::TempDir();
    const std::filesystem::path frames_path = dir / (name + ".frames");
    const std::filesystem::path expected_path = dir / (name + ".expected");
    std::ofstream(frames_path, std::ios::binary) << frames;
    std::ofstream(expected_path) << expected;
    const std::string command = NodeExecutable() + " " + SHOW_XTERM_DIR + "/check_screen.js " +
                                frames_path.string() + " " + expected_path.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot start node";
    std::string output;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
      output.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0 || !output.starts_with("checked "))
      return output.empty() ? "node failed" : output;
    std::filesystem::remove(frames_path);
    std::filesystem::remove(expected_path);
    return "";
  }

  // Renders each screen in turn on one terminal and checks the terminal after the last.
  static std::string RenderAndReplay(std::initializer_list<machine::CellBytes> screens,
                                     RenderSettings settings) {
    ShownScreen shown;
    std::string frames;
    for (const machine::CellBytes& cells : screens) RenderFrame(shown, cells, settings, frames);
    return Replay(frames, ExpectedCells(*(screens.end() - 1), settings));
  }
};

constexpr ColorDepth kDepths[] = {ColorDepth::TrueColor, ColorDepth::Palette256,
                                  ColorDepth::Basic16};

TEST_F(XtermTest, GreetingScreenAtEachColourDepth) {
  for (const ColorDepth depth : kDepths) {
    SCOPED_TRACE(static_cast<int>(depth));
    EXPECT_EQ(RenderAndReplay({terminal_test::GreetingScreen(80, 1)}, {.depth = depth}), "");
  }
}

TEST_F(XtermTest, ColourBandOfBlocksAtEachColourDepth) {
  for (const ColorDepth depth : kDepths) {
    SCOPED_TRACE(static_cast<int>(depth));
    EXPECT_EQ(RenderAndReplay({terminal_test::ColourBandScreen(2)}, {.depth = depth}), "");
  }
}

TEST_F(XtermTest, ChangesDrawnOnTopOfEarlierFrames) {
  // Greetings, then blocks over them, then other greetings: the last two frames are diffs.
  EXPECT_EQ(
      RenderAndReplay({terminal_test::GreetingScreen(60, 3), terminal_test::ColourBandScreen(4),
                       terminal_test::GreetingScreen(60, 5)},
                      {}),
      "");
}

TEST_F(XtermTest, BlinkingCellsInBothPhases) {
  const machine::CellBytes cells = terminal_test::MixedScreen(6);
  for (const ColorDepth depth : kDepths) {
    SCOPED_TRACE(static_cast<int>(depth));
    ShownScreen shown;
    std::string frames;
    RenderSettings settings = {.depth = depth};
    RenderFrame(shown, cells, settings, frames);
    EXPECT_EQ(Replay(frames, ExpectedCells(cells, settings)), "") << "shown phase";
    settings.blink = BlinkPhase::Hidden;
    RenderFrame(shown, cells, settings, frames);
    EXPECT_EQ(Replay(frames, ExpectedCells(cells, settings)), "") << "hidden phase";
    settings.blink = BlinkPhase::Shown;
    RenderFrame(shown, cells, settings, frames);
    EXPECT_EQ(Replay(frames, ExpectedCells(cells, settings)), "") << "shown again";
  }
}

TEST_F(XtermTest, TerminalsOfOtherSizes) {
  // Every cell, the last of the last row too, in an exact fit (where xterm.js wraps unless told
  // not to, and these frames do not tell it), a smaller terminal, and larger ones where the
  // screen stands centred on black (odd margins too, and a last column that is not the
  // screen's).
  machine::CellBytes cells = terminal_test::MixedScreen(7);
  cells[static_cast<std::size_t>(
      machine::CellOffset(machine::kScreenRows, machine::kScreenColumns))] = 'Z';
  cells[static_cast<std::size_t>(
      machine::CellOffset(machine::kScreenRows, machine::kScreenColumns) + 1)] = 0x4E;
  for (const TerminalSize size : {TerminalSize{80, 50}, TerminalSize{60, 20}, TerminalSize{100, 60},
                                  TerminalSize{81, 53}, TerminalSize{60, 70}}) {
    SCOPED_TRACE(std::to_string(size.columns) + " x " + std::to_string(size.rows));
    EXPECT_EQ(RenderAndReplay({terminal_test::GreetingScreen(30, 8), cells}, {.size = size}), "");
  }
}

TEST_F(XtermTest, AsciiStandIns) {
  EXPECT_EQ(RenderAndReplay({terminal_test::ColourBandScreen(9), terminal_test::MixedScreen(10)},
                            {.charset = Charset::Ascii}),
            "");
}

}  // namespace
}  // namespace platform::terminal
