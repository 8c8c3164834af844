// The program in real X terminals, as a user sees it: Debian's xterm, st, urxvt, mlterm and zutty,
// each on a private X server (Xvfb), looked at through screenshots taken with xwd. These are what
// the emulators of the other tests cannot show: how the terminal's font draws the cells (a block
// glyph that does not fill its cell leaves a dark line under every row), the colours the terminal
// really paints after the show has asked it what it can do, and the terminal as the show leaves
// it.
//
// One run of the first two acts per terminal at the default, steady pace (act 2 begins about
// 15 s in, the run ends about 28 s in): the first greeting, a screen of the colour band, and the
// terminal after the end. Each terminal is a test case of its own, so ctest runs them side by
// side.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/palette.h"
#include "tests/window/x_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using window_test::Child;
using window_test::ChildErrors;
using window_test::FindProgram;
using window_test::XServer;

constexpr const char* kTitle = "textshow-in-a-terminal";
// The terminals' own background where it can be set, so that what the show leaves behind can be
// told from what it drew.
constexpr uint32_t kOwnBackground = 0x203040;
constexpr const char* kOwnBackgroundHex = "#203040";
constexpr uint32_t kLightGrey = 0xAAAAAA;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A screenshot as xwd writes it (X Window Dump, version 7): a header of big-endian 32-bit
// fields, the colour map, then the pixels in ZPixmap format.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;  // 0xRRGGBB, rows top first
  uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

std::optional<Screenshot> ReadXwd(const std::string& data, std::string& why) {
  constexpr std::size_t kHeaderFields = 25;
  if (data.size() < kHeaderFields * 4) {
    why = "no XWD header";
    return std::nullopt;
  }
  const auto field = [&data](std::size_t index) {
    const auto byte = [&](std::size_t i) { return static_cast<uint32_t>(uint8_t(data[i])); };
    const std::size_t at = index * 4;
    return byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
  };
  const uint32_t header_size = field(0), version = field(1), format = field(2);
  const uint32_t width = field(4), height = field(5), byte_order = field(7);
  const uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
  const uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16);
  const uint32_t colours = field(19);
  constexpr uint32_t kZPixmap = 2;
  if (version != 7 || format != kZPixmap || bits_per_pixel != 32 || red_mask != 0xFF0000 ||
      green_mask != 0xFF00 || blue_mask != 0xFF) {
    why = "an XWD image this test does not read (not 32-bit true colour)";
    return std::nullopt;
  }
  const std::size_t start = header_size + colours * 12;
  if (data.size() < start + static_cast<std::size_t>(bytes_per_line) * height) {
    why = "a cut-off XWD image";
    return std::nullopt;
  }
  Screenshot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.pixels.resize(static_cast<std::size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const std::size_t at = start + static_cast<std::size_t>(y) * bytes_per_line + x * 4;
      uint32_t value = 0;
      for (int i = 0; i < 4; ++i) {
        const int shift = byte_order == 0 ? 8 * i : 8 * (3 - i);  // 0: least significant first
        value |= static_cast<uint32_t>(uint8_t(data[at + static_cast<std::size_t>(i)])) << shift;
      }
      shot.pixels[static_cast<std::size_t>(y) * width + x] = value & 0xFFFFFF;
    }
  }
  return shot;
}

double Luminance(uint32_t rgb) {
  return 0.2126 * (rgb >> 16 & 0xFF) + 0.7152 * (rgb >> 8 & 0xFF) + 0.0722 * (rgb & 0xFF);
}

// The cells of an 80 x 50 terminal in a screenshot of them.
struct Cells {
  int width_px = 0;
  int height_px = 0;
};

// The screenshot's cells alone, without the terminal's border.
Screenshot Inside(const Screenshot& shot, int border_px) {
  Screenshot inner;
  inner.width = shot.width - 2 * border_px;
  inner.height = shot.height - 2 * border_px;
  if (inner.width <= 0 || inner.height <= 0) return {};
  inner.pixels.reserve(static_cast<std::size_t>(inner.width) * inner.height);
  for (int y = 0; y < inner.height; ++y) {
    for (int x = 0; x < inner.width; ++x)
      inner.pixels.push_back(shot.at(x + border_px, y + border_px));
  }
  return inner;
}

// "" when the first greeting stands at row 24, column 34 in light grey on black and the rest of
// the screen is black; else what is wrong.
std::string CheckFirstGreeting(const Screenshot& shot, Cells cell) {
  const int left = 33 * cell.width_px, right = 48 * cell.width_px;
  const int top = 23 * cell.height_px, bottom = 24 * cell.height_px;
  int grey = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t pixel = shot.at(x, y);
      const bool in_greeting = x >= left && x < right && y >= top && y < bottom;
      const int r = pixel >> 16 & 0xFF, g = pixel >> 8 & 0xFF, b = pixel & 0xFF;
      // Ink, or the font's smoothing between ink and black: a grey no lighter than the ink.
      if (in_greeting && r == g && g == b && r <= 0xAA) {
        grey += pixel == kLightGrey ? 1 : 0;
        continue;
      }
      if (pixel != 0) {
        char text[96];
        std::snprintf(text, sizeof text, "pixel (%d, %d) is %06X, not %s", x, y, pixel,
                      in_greeting ? "grey on black" : "black");
        return text;
      }
    }
  }
  // Fifteen characters, thirteen of them ink: far more than this in full light grey.
  if (grey < 30) return "only " + std::to_string(grey) + " pixels of the greeting in AAAAAA";
  return "";
}

// A screen of the colour band: nearly every cell of rows 1-49 in colour, in many colours.
bool ShowsColourBand(const Screenshot& shot, Cells cell) {
  const int bottom = 49 * cell.height_px;
  int coloured = 0;
  std::set<uint32_t> colours;
  for (int y = 0; y < bottom; y += cell.height_px) {
    for (int x = 0; x < shot.width; x += cell.width_px) {
      const uint32_t pixel = shot.at(x + cell.width_px / 2, y + cell.height_px / 2);
      if (pixel != 0) ++coloured;
      colours.insert(pixel);
    }
  }
  return coloured > 80 * 49 * 8 / 10 && colours.size() >= 10;
}

// Pixel rows (in rows 1-49) that are darker than the rows on both sides across more than a
// quarter of the screen's width: the seams a block glyph leaves where it does not fill its cell.
std::vector<int> SeamRows(const Screenshot& shot, Cells cell) {
  std::vector<int> seams;
  for (int y = 1; y < 49 * cell.height_px - 1; ++y) {
    int darker = 0;
    for (int x = 0; x < shot.width; ++x) {
      const double here = Luminance(shot.at(x, y));
      if (here < Luminance(shot.at(x, y - 1)) && here < Luminance(shot.at(x, y + 1))) ++darker;
    }
    if (darker * 4 > shot.width) seams.push_back(y);
  }
  return seams;
}

// A terminal and what the show must get in it.
struct Terminal {
  const char* name;     // the test's name
  const char* program;  // Debian's command
  const char* package;  // Debian's package holding it
  // How it is started: 80 x 50 cells of a font small enough for the X screen, at the top left,
  // no scroll bar, the title kTitle (for xwd to find it by), and the command after these.
  std::vector<std::string> arguments;
  // What it keeps around its cells in its default settings: the screenshot's cells begin there.
  int border_px;
  // Its background outside the show: kOwnBackground where it can be set, else its own.
  uint32_t background;
  // It reports its modes (DECRQM): the main screen, the cursor and auto-wrap are checked back.
  bool reports_modes;
};

std::string PrintName(const ::testing::TestParamInfo<Terminal>& info) {
  return info.param.name;
}
void PrintTo(const Terminal& terminal, std::ostream* out) {
  *out << terminal.name;
}

// Each with the TERM it sets itself (xterm's names 8 colours, st's and urxvt's 256, mlterm's
// 256, zutty's 256): none says it can show 24-bit colour or set its palette, which the show
// learns by asking.
const Terminal kTerminals[] = {
    {"xterm",
     "xterm",
     "xterm",
     {"-geometry", "80x50+0+0", "-b", "0", "-bw", "0", "-fa", "Monospace", "-fs", "9", "-bg",
      kOwnBackgroundHex, "-fg", "#D0D0D0", "-T", kTitle, "-e"},
     0,
     kOwnBackground,
     true},
    // st's colours and its 2-pixel border are compiled in.
    {"st",
     "st",
     "stterm",
     {"-g", "80x50+0+0", "-f", "Monospace:size=9", "-t", kTitle, "-e"},
     2,
     0x000000,
     false},
    {"urxvt",
     "urxvt",
     "rxvt-unicode",
     {"-geometry", "80x50+0+0", "-b", "0", "+sb", "-fn", "xft:Monospace:size=9", "-bg",
      kOwnBackgroundHex, "-fg", "#D0D0D0", "-title", kTitle, "-e"},
     0,
     kOwnBackground,
     false},
    // mlterm keeps a margin of 2 pixels; its font size is in pixels.
    {"mlterm",
     "mlterm",
     "mlterm",
     {"--sb=false", "-g", "80x50+0+0", "-w", "12", "-b", kOwnBackgroundHex, "-f", "#D0D0D0", "-T",
      kTitle, "-e"},
     2,
     kOwnBackground,
     true},
    // zutty draws through OpenGL (Mesa's software renderer under Xvfb) and finds its fonts by
    // file name. It reads its palette back but keeps it when asked to set it, and renders
    // 24-bit colour without saying so (DECRQSS refused, no XTGETTCAP, no XTVERSION): the
    // palette check fails and the refused DECRQSS gives it 24-bit colour.
    {"zutty",
     "zutty",
     "zutty",
     {"-quiet", "-geometry", "80x50", "-border", "0", "-font", "DejaVuSansMono", "-fontsize", "12",
      "-bg", kOwnBackgroundHex, "-fg", "#D0D0D0", "-title", kTitle, "-e"},
     0,
     kOwnBackground,
     false},
};

class RealTerminal : public ::testing::TestWithParam<Terminal> {
 protected:
  void SetUp() override {
    program_ = FindProgram(GetParam().program);
    xwd_ = FindProgram("xwd");
    xwininfo_ = FindProgram("xwininfo");
    if (!program_) {
      GTEST_SKIP() << GetParam().program << " is not installed (Debian's " << GetParam().package
                   << ")";
    }
    if (!xwd_) GTEST_SKIP() << "xwd is not installed (Debian's x11-apps)";
    if (!xwininfo_) GTEST_SKIP() << "xwininfo is not installed (Debian's x11-utils)";
    const std::string why_not = server_.Start();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    dir_ = fs::path(::testing::TempDir()) /
           ("real-" + std::string(GetParam().name) + "-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The terminal's window, found by its title with xwininfo: xwd finds windows by a title in
  // Latin-1 only, and st and zutty name theirs in UTF-8.
  std::optional<std::string> WindowId() {
    Child xwininfo;
    if (!xwininfo.Start({*xwininfo_, "-display", server_.display(), "-name", kTitle}, {},
                        ChildErrors::Discarded)) {
      return std::nullopt;
    }
    std::optional<std::string> id;
    while (const std::optional<std::string> line = xwininfo.ReadLine(5s)) {
      constexpr std::string_view kId = "Window id: ";
      if (const std::size_t at = line->find(kId); at != std::string::npos && !id) {
        id = line->substr(at + kId.size(), line->find(' ', at + kId.size()) - at - kId.size());
      }
    }
    return xwininfo.Wait(5s) == 0 ? id : std::nullopt;
  }

  // The terminal's window as xwd sees it now, border and all.
  std::optional<Screenshot> TakeWindow(std::string& why) {
    const fs::path file = dir_ / "shot.xwd";
    fs::remove(file);
    const std::optional<std::string> id = WindowId();
    Child xwd;
    if (!id) {
      why = "no window called " + std::string(kTitle);
      return std::nullopt;
    }
    if (!xwd.Start(
            {*xwd_, "-display", server_.display(), "-id", *id, "-silent", "-out", file.string()},
            {}, ChildErrors::Discarded) ||
        xwd.Wait(10s) != 0) {
      why = "xwd could not take window " + *id;
      return std::nullopt;
    }
    return ReadXwd(ReadFile(file), why);
  }

  // Its cells alone.
  std::optional<Screenshot> Take(std::string& why) {
    std::optional<Screenshot> shot = TakeWindow(why);
    if (shot) shot = Inside(*shot, GetParam().border_px);
    return shot;
  }

  // Takes screenshots every `every` until `done` holds for one or `limit` passes.
  template <typename Done>
  std::optional<Screenshot> AwaitScreen(std::chrono::milliseconds limit,
                                        std::chrono::milliseconds every, Done done,
                                        std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      std::optional<Screenshot> shot = Take(why);
      if (shot && done(*shot)) return shot;
      std::this_thread::sleep_for(every);
    }
    return std::nullopt;
  }

  std::optional<std::string> program_;
  std::optional<std::string> xwd_;
  std::optional<std::string> xwininfo_;
  XServer server_;
  fs::path dir_;
};

TEST_P(RealTerminal, TheShowDrawsExactColoursAndGivesTheTerminalBack) {
  // The shell's side: the terminal's settings and its 16 palette entries (OSC 4 read-back) before
  // and after, the status, and the modes the terminal reports after the end (DECRQM: alternate
  // screen, cursor shown, auto-wrap), where it reports them. The answers are read raw until the
  // terminal has been quiet for half a second.
  const fs::path script = dir_ / "run.sh";
  std::ofstream(script) << "cd '" << dir_.string() << "'\n"
                        << "palette() { stty raw -echo min 0 time 5\n"
                           "  for i in $(seq 0 15); do printf '\\033]4;%d;?\\007' $i; done\n"
                           "  cat > \"$1\"; stty \"$(cat before)\"; }\n"
                           "stty -g > before\n"
                           "palette palette.before\n"
                           "'"
                        << SHOW_PROGRAM_PATH
                        << "' --mute --test-last-act 2 2> errors\n"
                           "echo $? > status.tmp\n"
                           "stty -g > after\n"
                           "palette palette.after\n"
                        << (GetParam().reports_modes
                                ? "stty raw -echo min 0 time 5\n"
                                  "printf '\\033[?1049$p\\033[?25$p\\033[?7$p'\n"
                                  "cat > modes\n"
                                  "stty \"$(cat before)\"\n"
                                : "")
                        << "mv status.tmp status\n"
                           "sleep 600\n";
  std::vector<std::string> command = {*program_};
  command.insert(command.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  command.insert(command.end(), {"bash", script.string()});
  Child terminal;
  ASSERT_TRUE(terminal.Start(command, {"LC_ALL=C.UTF-8", "DISPLAY=" + server_.display()},
                             ChildErrors::Discarded));

  std::string why;
  Cells cell;
  const auto sized = [&cell](const Screenshot& shot) {
    cell = {shot.width / 80, shot.height / 50};
    return shot.width % 80 == 0 && shot.height % 50 == 0 && cell.width_px > 2;
  };
  // The first greeting, during the three silent seconds after it (in the show's grey where the
  // colours are exact).
  std::string greeting_wrong = "never looked";
  const std::optional<Screenshot> first = AwaitScreen(
      15s, 100ms,
      [&](const Screenshot& shot) {
        if (!sized(shot)) {
          greeting_wrong = "a window of " + std::to_string(shot.width) + " x " +
                           std::to_string(shot.height) + " px inside its border, not 80 x 50 cells";
          return false;
        }
        greeting_wrong = CheckFirstGreeting(shot, cell);
        return greeting_wrong.empty();
      },
      why);
  ASSERT_TRUE(first) << greeting_wrong << "; " << why << "; errors: " << ReadFile(dir_ / "errors");

  // A screen of the colour band, early in act 2.
  const std::optional<Screenshot> band = AwaitScreen(
      25s, 250ms, [&](const Screenshot& shot) { return ShowsColourBand(shot, cell); }, why);
  ASSERT_TRUE(band) << "no colour band seen; " << why;
  const std::vector<int> seams = SeamRows(*band, cell);
  EXPECT_TRUE(seams.empty()) << seams.size()
                             << " pixel rows are seams, the first at y = " << seams.front()
                             << " (cells " << cell.height_px << " px tall)";
  // In the show's own colours, with no option: the terminal let its palette be read back and
  // set, or it is given 24-bit colour.
  std::size_t exact = 0;
  std::optional<uint32_t> other;
  for (const uint32_t pixel : band->pixels) {
    const bool own =
        std::any_of(platform::kPalette.begin(), platform::kPalette.end(),
                    [pixel](const platform::Rgb& rgb) { return rgb.Packed() == pixel; });
    exact += own ? 1 : 0;
    if (!own && !other) other = pixel;
  }
  char first_other[16] = "none";
  if (other) std::snprintf(first_other, sizeof first_other, "%06X", *other);
  const std::size_t exact_percent = exact * 100 / band->pixels.size();
  RecordProperty("exact_colour_percent", static_cast<int>(exact_percent));
  EXPECT_GT(exact, band->pixels.size() * 99 / 100)
      << "pixels not of the show's 16 colours, the first " << first_other << " (" << exact_percent
      << " % exact)";

  // The end of act 2: the terminal as it was.
  for (auto deadline = std::chrono::steady_clock::now() + 25s;
       std::chrono::steady_clock::now() < deadline && !fs::exists(dir_ / "status");) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(fs::exists(dir_ / "status")) << "the show did not end";
  EXPECT_EQ(ReadFile(dir_ / "status"), "0\n") << ReadFile(dir_ / "errors");
  EXPECT_EQ(ReadFile(dir_ / "errors"), "");
  EXPECT_FALSE(ReadFile(dir_ / "before").empty());
  EXPECT_EQ(ReadFile(dir_ / "before"), ReadFile(dir_ / "after")) << "terminal settings";
  if (GetParam().reports_modes) {
    EXPECT_EQ(ReadFile(dir_ / "modes"), "\x1b[?1049;2$y\x1b[?25;1$y\x1b[?7;1$y")
        << "main screen, cursor shown, auto-wrap on";
  }
  // Its own palette back, entry for entry as it was read before (all five hold xterm's
  // brown-less yellow at entry 3).
  const std::string palette_before = ReadFile(dir_ / "palette.before");
  EXPECT_NE(palette_before.find("]4;3;rgb:cdcd/cdcd/0000"), std::string::npos)
      << "the palette as read before the show: " << palette_before;
  EXPECT_EQ(ReadFile(dir_ / "palette.after"), palette_before) << "the terminal's own palette";
  // Back on the main screen in the terminal's own colours: none of the show's screen is left.
  const std::optional<Screenshot> after = TakeWindow(why);
  ASSERT_TRUE(after) << why << " (the title given back?)";
  std::size_t own_background = 0;
  for (const uint32_t pixel : after->pixels) {
    own_background += pixel == GetParam().background ? 1 : 0;
  }
  EXPECT_GT(own_background, after->pixels.size() * 9 / 10) << "the show's screen is still up";
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal, ::testing::ValuesIn(kTerminals), PrintName);

}  // namespace
