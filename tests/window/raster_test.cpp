/*
 * Checks the path from character cells to pixels: the glyph table, the drawing of cells in both
 * pixel layouts, and the timing of the blink. The fixture writes character and attribute bytes
 * into a text screen, draws it for a given blink phase, and ExpectCell compares all 64 pixels of a
 * cell with a glyph and two colours. The expected "A" and the colours are written out here, so the
 * drawing is not measured only against the tables it uses. The second pixel layout is then
 * compared with the first over a screen of random cells.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "machine/text_screen.h"
#include "platform/picture/glyphs.h"
#include "platform/picture/raster.h"

namespace platform::picture {
namespace {

// The font's "A", as drawn in the VGA 8 x 8 console font.
constexpr Glyph kFontA = {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00};
// A glyph is eight rows from the top, one byte each, with bit 7 as the leftmost pixel;
// value-initialising it leaves every row blank.
constexpr Glyph kEmpty = {};
constexpr Glyph kFull = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(GlyphTable, BlankAndFullGlyphsAndLetters) {
  EXPECT_EQ(GlyphFor(219), kFull);
  EXPECT_EQ(GlyphFor(' '), kEmpty);
  EXPECT_EQ(GlyphFor(0), kEmpty);  // code 0 is a blank cell
  EXPECT_EQ(GlyphFor('A'), kFontA);
  for (const uint8_t code : {'H', 'e', 'W', '!', '0'}) {
    EXPECT_NE(GlyphFor(code), kEmpty) << "code " << int{code};
  }
  EXPECT_NE(GlyphFor('H'), GlyphFor('W'));
  // Every code but the blank ones (0, space, the no-break space 255) draws something.
  for (int code = 1; code < 255; ++code) {
    if (code == ' ') continue;
    EXPECT_NE(GlyphFor(static_cast<uint8_t>(code)), kEmpty) << "code " << code;
  }
}

TEST(GlyphTable, PlaceholderOnlyForCodesTheFontLacks) {
  // The VGA 8 x 8 font has no peseta sign, reversed not sign, infinity, intersection or
  // identical-to; the pointers of codes 16 and 17 it has as triangles.
  const std::vector<int> lacking(kCodesWithoutGlyph.begin(), kCodesWithoutGlyph.end());
  // The vectors are compared in order, so the table has to list its codes ascending.
  EXPECT_EQ(lacking, (std::vector<int>{158, 169, 236, 239, 240}));
  for (int code = 0; code < 256; ++code) {
    const bool lacks = std::find(lacking.begin(), lacking.end(), code) != lacking.end();
    // Tests both directions: a listed code must give the placeholder, and a code that gives the
    // placeholder must be listed.
    EXPECT_EQ(GlyphFor(static_cast<uint8_t>(code)) == kPlaceholderGlyph, lacks) << "code " << code;
  }
  EXPECT_NE(GlyphFor(16), GlyphFor(17));
}

// Packs the three bytes as 0xRRGGBB, the form of the colour constants below: FF FF 55 becomes
// 0xFFFF55. x and y count from 0 at the top left and must lie inside the image.
uint32_t PixelAt(const RgbImage& image, int x, int y) {
  const auto at = static_cast<std::size_t>((y * image.width_px + x) * 3);
  return static_cast<uint32_t>(image.pixels[at]) << 16 |
         static_cast<uint32_t>(image.pixels[at + 1]) << 8 | image.pixels[at + 2];
}

// Every pixel of a cell: the glyph's set pixels in `foreground`, the rest in `background`.
void ExpectCell(const RgbImage& image, int row, int column, const Glyph& glyph, uint32_t foreground,
                uint32_t background) {
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      // The mask moves from the left pixel to the right. The top row of "A", 0x38, is 00111000, so
      // x = 2, 3 and 4 are set.
      const bool set = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
      // Rows and columns count from 1, so cell (24, 34) starts at pixel (264, 184). ASSERT leaves
      // only this helper at the first wrong pixel: a bad cell gives one message and the test goes
      // on to its next check.
      ASSERT_EQ(PixelAt(image, (column - 1) * 8 + x, (row - 1) * 8 + y),
                set ? foreground : background)
          << "cell (" << row << ", " << column << ") pixel (" << x << ", " << y << ")";
    }
  }
}

class RasterTest : public ::testing::Test {
 protected:
  RasterTest() { screen_.SetTextMode(80, 50); }
  // A cell is two bytes, the character and then its attribute. What is put stays on the screen for
  // later draws in the same test.
  void Put(int row, int column, uint8_t character, uint8_t attribute) {
    screen_.WriteCellByte(machine::CellOffset(row, column), character);
    screen_.WriteCellByte(machine::CellOffset(row, column) + 1, attribute);
  }
  RgbImage Draw(BlinkPhase phase) const { return RasterizeImage(screen_.Cells(), phase); }

  machine::TextScreen screen_;
};

constexpr uint32_t kBlack = 0x000000, kBlue = 0x0000AA, kRed = 0xAA0000, kLightGrey = 0xAAAAAA,
                   kYellow = 0xFFFF55, kWhite = 0xFFFFFF;

TEST_F(RasterTest, GlyphInItsTwoColoursAtBothEndsOfTheScreen) {
  const uint8_t yellow_on_blue = machine::TextScreen::Attribute(14, 1);
  Put(1, 1, 'A', yellow_on_blue);
  Put(50, 80, 'A', yellow_on_blue);
  Put(24, 34, 'A', yellow_on_blue);
  const RgbImage image = Draw(BlinkPhase::Shown);
  // 80 columns and 50 rows of 8 pixels. These are assertions because ExpectCell computes its pixel
  // positions from this size.
  ASSERT_EQ(image.width_px, 640);
  ASSERT_EQ(image.height_px, 400);
  ExpectCell(image, 1, 1, kFontA, kYellow, kBlue);
  ExpectCell(image, 50, 80, kFontA, kYellow, kBlue);
  ExpectCell(image, 24, 34, kFontA, kYellow, kBlue);
  // The neighbours keep the blank screen's black.
  ExpectCell(image, 24, 33, kEmpty, kLightGrey, kBlack);
  // kEmpty sets no pixel, so the light grey is never compared; only the black background counts.
  ExpectCell(image, 24, 35, kEmpty, kLightGrey, kBlack);
  ExpectCell(image, 25, 34, kEmpty, kLightGrey, kBlack);
}

TEST_F(RasterTest, BlinkingCellsShowOnlyTheirBackgroundInTheHiddenPhase) {
  // In an attribute, bits 0 to 3 are the foreground, bits 4 to 6 the background and bit 7 the
  // blink. 0xCF is 1 100 1111: blinking, background 4 (red), foreground 15 (white). If bit 7
  // counted towards the background it would be colour 12, 0xFF5555.
  struct Case {
    uint8_t attribute;
    uint32_t foreground;
    uint32_t background;
  };
  // Bit 7 blinks; it does not brighten the background.
  const std::array<Case, 3> cases = {{
      {0xCF, kWhite, kRed},                                         // white on red, blinking
      {machine::TextScreen::Attribute(16, 7), kBlack, kLightGrey},  // foreground 16: blinking black
      {0x80, kBlack, kBlack},                                       // blinking black on black
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "attribute " << int{c.attribute});
    Put(10, 10, 'A', c.attribute);
    Put(10, 11, 'A', machine::TextScreen::Attribute(14, 1));  // a steady neighbour
    const RgbImage shown = Draw(BlinkPhase::Shown);
    const RgbImage hidden = Draw(BlinkPhase::Hidden);
    ExpectCell(shown, 10, 10, kFontA, c.foreground, c.background);
    // The hidden phase must look like a blank cell in the same background. Black on black looks
    // alike in both phases, so that case only shows that the background is not brightened to
    // 0x555555.
    ExpectCell(hidden, 10, 10, kEmpty, c.foreground, c.background);
    ExpectCell(shown, 10, 11, kFontA, kYellow, kBlue);
    ExpectCell(hidden, 10, 11, kFontA, kYellow, kBlue);
  }
  // Foreground 16 is colour 0 with the blink bit: 0x80 for the blink, 0x70 for background 7 and 0
  // for black.
  EXPECT_EQ(machine::TextScreen::Attribute(16, 7), 0xF0);
}

TEST_F(RasterTest, FullBlockFillsItsCellInEachOfTheSixteenColours) {
  // Bits 0, 1 and 2 of the index add 0xAA of blue, green and red, and bit 3 adds 0x55 to all
  // three: 9 gives 0x5555FF. Colour 6 is the exception, 0xAA5500 and not 0xAAAA00.
  constexpr std::array<uint32_t, 16> kColours = {
      0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
      0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
  };
  for (int colour = 0; colour < 16; ++colour) {
    Put(5, colour + 1, 219, static_cast<uint8_t>(colour));  // on black
    // A space shows only its background. The remainder is taken before the shift, so colour 9
    // becomes 0x10, blue; it keeps bit 7 clear, as a background has only eight colours and that
    // bit would make the cell blink.
    Put(6, colour + 1, ' ', static_cast<uint8_t>(colour % 8 << 4));
  }
  const RgbImage image = Draw(BlinkPhase::Shown);
  for (int colour = 0; colour < 16; ++colour) {
    SCOPED_TRACE(testing::Message() << "colour " << colour);
    const uint32_t expected = kColours[static_cast<std::size_t>(colour)];
    ExpectCell(image, 5, colour + 1, kFull, expected, kBlack);
    ExpectCell(image, 6, colour + 1, kEmpty, kBlack,
               kColours[static_cast<std::size_t>(colour % 8)]);
  }
}

TEST_F(RasterTest, BothPixelLayoutsDrawTheSameFrame) {
  // The fixed seed gives the same cells on each run, with characters and attributes, blinking ones
  // included, mixed freely.
  std::mt19937 random(7);
  for (int offset = 0; offset < machine::kCellBytes; ++offset) {
    screen_.WriteCellByte(offset, static_cast<int>(random() % 256));
  }
  for (const BlinkPhase phase : {BlinkPhase::Shown, BlinkPhase::Hidden}) {
    const RgbImage rgb = Draw(phase);
    // The filler's top byte is not zero while PixelAt's always is, so a pixel that was never drawn
    // counts as a mismatch.
    std::vector<uint32_t> xrgb(kFramePixels, 0xDEADBEEF);
    RasterizeXrgb(screen_.Cells(), phase, std::span<uint32_t, kFramePixels>(xrgb));
    int mismatches = 0;
    for (int pixel = 0; pixel < kFramePixels; ++pixel) {
      // Mismatches are counted rather than reported one by one, so a broken layout gives one
      // message per phase. The index runs row by row: pixel 641 is x = 1, y = 1.
      mismatches += PixelAt(rgb, pixel % 640, pixel / 640) != xrgb[static_cast<std::size_t>(pixel)];
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST(BlinkPhase, TwoCyclesASecond) {
  struct Case {
    int64_t elapsed_ms;
    BlinkPhase phase;
  };
  // Each phase lasts 250 ms. An hour and 750 ms is 7201 whole cycles of 500 ms plus 250, so
  // hidden. Time before 0 continues the same pattern: -250 to -1 is hidden, whereas a division
  // rounding towards zero would put -1 in the shown phase with 0.
  constexpr std::array<Case, 8> cases = {{{0, BlinkPhase::Shown},
                                          {249, BlinkPhase::Shown},
                                          {250, BlinkPhase::Hidden},
                                          {499, BlinkPhase::Hidden},
                                          {500, BlinkPhase::Shown},
                                          {3'600'000 + 750, BlinkPhase::Hidden},
                                          {-1, BlinkPhase::Hidden},
                                          {-251, BlinkPhase::Shown}}};
  for (const Case& c : cases) EXPECT_EQ(BlinkPhaseAt(c.elapsed_ms), c.phase) << c.elapsed_ms;
  int changes = 0;
  // The changes fall at 250, 500 and 750; the loop ends at 999, before the one at 1000.
  for (int64_t ms = 1; ms < 1000; ++ms) changes += BlinkPhaseAt(ms) != BlinkPhaseAt(ms - 1);
  EXPECT_EQ(changes, 3);  // Shown, Hidden, Shown, Hidden within the first second
}

}  // namespace
}  // namespace platform::picture
