#include "platform/terminal/colors.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::terminal {
namespace {

TEST(ColorSupport, Nearest256OfEachDisplayColor) {
  // Worked by hand from the cube levels 0 95 135 175 215 255 and the greys 8 + 10n: 0xAA is
  // nearest to 175, 0x55 to 95, except the two greys, which the grey ramp matches better.
  constexpr int kExpected[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                 240, 63, 83, 87, 203, 207, 227, 231};
  for (int color = 0; color < 16; ++color) {
    EXPECT_EQ(kPalette256ForDisplay[static_cast<std::size_t>(color)], kExpected[color])
        << "display colour " << color;
  }
}

TEST(ColorSupport, Basic16KeepsEachColorsMeaning) {
  // The display's bits are blue 1, green 2, red 4, light 8; the terminal's red 1, green 2,
  // blue 4, bright 8.
  for (int color = 0; color < 16; ++color) {
    const int expected = (color & 8) | (color & 1) << 2 | (color & 2) | (color & 4) >> 2;
    EXPECT_EQ(kAnsiForDisplay[static_cast<std::size_t>(color)], expected) << color;
  }
}

TEST(ColorSupport, SgrAtEachDepth) {
  struct Case {
    int foreground;
    int background;
    ColorDepth depth;
    std::string sgr;
  };
  const Case cases[] = {
      {4, 0, ColorDepth::TrueColor, "\x1b[38;2;170;0;0;48;2;0;0;0m"},
      {6, kNoColor, ColorDepth::TrueColor, "\x1b[38;2;170;85;0m"},
      {kNoColor, 7, ColorDepth::TrueColor, "\x1b[48;2;170;170;170m"},
      {15, 1, ColorDepth::Palette256, "\x1b[38;5;231;48;5;19m"},
      {1, 4, ColorDepth::Basic16, "\x1b[34;41m"},
      {6, kNoColor, ColorDepth::Basic16, "\x1b[33m"},
      {8, 0, ColorDepth::Basic16, "\x1b[90;40m"},
      {9, kNoColor, ColorDepth::Basic16, "\x1b[94m"},
      {14, 7, ColorDepth::Basic16, "\x1b[93;47m"},
      {kNoColor, 12, ColorDepth::Basic16, "\x1b[101m"},  // a block's light red, as background
      {kNoColor, 14, ColorDepth::TrueColor, "\x1b[48;2;255;255;85m"},
      {kNoColor, kNoColor, ColorDepth::TrueColor, ""},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendColorSgr(out, c.foreground, c.background, c.depth);
    EXPECT_EQ(out, "x" + c.sgr) << c.foreground << " on " << c.background;
  }
}

}  // namespace
}  // namespace platform::terminal
