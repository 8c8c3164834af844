#include "platform/web/canvas_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "machine/text_screen.h"
#include "tests/platform/block_screens.h"

namespace platform::web {
namespace {

using platform_test::FillBlocks;
using platform_test::kBlock;
using platform_test::kCells;

uint32_t PixelAt(const CanvasDisplay& canvas, int x, int y) {
  const auto rgba = canvas.rgba();
  const auto at = static_cast<std::size_t>(y * picture::kFrameWidthPx + x) * 4;
  return static_cast<uint32_t>(rgba[at]) << 16 | static_cast<uint32_t>(rgba[at + 1]) << 8 |
         rgba[at + 2];
}

// The gate, the blink and the calm rule are the frame presenter's (frame_presenter_test.cpp);
// these show that the canvas puts its frames through it and makes the pixels of what it lets
// through.

TEST(CanvasDisplay, CalmLetsSmallChangesThroughAtOnceAndShowsTheHeldScreenLater) {
  machine::TextScreen screen;
  CanvasDisplay canvas(screen, Calm::On);
  FillBlocks(screen, kCells, 15);
  ASSERT_TRUE(canvas.DrawFrame(0));
  EXPECT_EQ(PixelAt(canvas, 0, 0), 0xFFFFFFu);

  // A quarter of the screen or less turning black: not a large transition, shown at once.
  FillBlocks(screen, kCells - CalmPolicy::kLargeAreaCells, 15);
  ASSERT_TRUE(canvas.DrawFrame(17));
  EXPECT_EQ(PixelAt(canvas, 639, 399), 0x000000u);

  // All black 50 ms after the first large transition: held, and the canvas keeps its pixels.
  FillBlocks(screen, 0, 0);
  EXPECT_FALSE(canvas.DrawFrame(50));
  EXPECT_EQ(PixelAt(canvas, 0, 0), 0xFFFFFFu);
  EXPECT_FALSE(canvas.DrawFrame(CalmPolicy::kLargeTransitionSpacingMs - 1));
  // Once the spacing has passed, the newest screen goes out.
  ASSERT_TRUE(canvas.DrawFrame(CalmPolicy::kLargeTransitionSpacingMs));
  EXPECT_EQ(PixelAt(canvas, 0, 0), 0x000000u);
  EXPECT_EQ(canvas.counters(), (DisplayCounters{.frames_drawn = 3,
                                                .bytes_sent = 3 * CanvasDisplay::kRgbaFrameBytes,
                                                .large_transitions = 2}));
  EXPECT_EQ(canvas.frames_held(), 2u);
  // Nothing changed since: no frame.
  EXPECT_FALSE(canvas.DrawFrame(1000));
}

// While a jump races to its state the player hides the cell writes: the canvas keeps the
// picture it showed, blinking on, and shows the new screen once the frames are shown again.
TEST(CanvasDisplay, KeepsItsPictureWhileThePlayerHidesTheFrames) {
  machine::TextScreen screen;
  PlayerControl player(Seeking::Exact);
  CanvasDisplay canvas(screen, Calm::Off, &player);
  FillBlocks(screen, kCells, 15);
  // One blinking white block in the last cell.
  screen.WriteCellByte(kCells * 2 - 1, 0x8F);
  ASSERT_TRUE(canvas.DrawFrame(0));

  player.HideFrames();
  FillBlocks(screen, kCells, 4);
  EXPECT_FALSE(canvas.DrawFrame(100)) << "a hidden write reached the canvas";
  EXPECT_EQ(PixelAt(canvas, 0, 0), 0xFFFFFFu);
  // The blink goes on over the kept picture.
  ASSERT_TRUE(canvas.DrawFrame(kBlinkCycleMs / 2));
  EXPECT_EQ(PixelAt(canvas, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(PixelAt(canvas, 639, 399), 0x000000u);

  player.ShowFrames();
  ASSERT_TRUE(canvas.DrawFrame(kBlinkCycleMs / 2 + 17));
  EXPECT_EQ(PixelAt(canvas, 0, 0), 0xAA0000u);
}

}  // namespace
}  // namespace platform::web

namespace platform::web {
namespace {

struct Band {
  int top_px;
  int height_px;
  bool operator==(const Band&) const = default;
};
Band ChangedBand(const CanvasDisplay& canvas) {
  return {canvas.changed_top_px(), canvas.changed_height_px()};
}

// The page puts only the rows a frame changed on the canvas: the band must hold every changed
// cell, a blinking cell's row when the phase turns, and the whole picture at first.
TEST(CanvasDisplay, TellsTheBandOfRowsEachFrameChanged) {
  machine::TextScreen screen;
  CanvasDisplay canvas(screen);
  ASSERT_TRUE(canvas.DrawFrame(0));
  EXPECT_EQ(ChangedBand(canvas), (Band{0, picture::kFrameHeightPx}));
  EXPECT_EQ(PixelAt(canvas, 639, 399), 0x000000u);

  // Cells on rows 3 and 7 (0-based 2 and 6): rows 16 to 63 of pixels, the rows between too.
  screen.WriteCellByte(machine::CellOffset(3, 80) + 1, 0x70);
  screen.WriteCellByte(machine::CellOffset(7, 1) + 1, 0x10);
  ASSERT_TRUE(canvas.DrawFrame(17));
  EXPECT_EQ(ChangedBand(canvas), (Band{16, 40}));
  EXPECT_EQ(PixelAt(canvas, 639, 16), 0xAAAAAAu);
  EXPECT_EQ(PixelAt(canvas, 0, 55), 0x0000AAu);

  // A blinking cell on the last row: its row alone when the phase turns.
  screen.WriteCellByte(machine::CellOffset(50, 1), 0xDB);
  screen.WriteCellByte(machine::CellOffset(50, 1) + 1, 0x8F);
  ASSERT_TRUE(canvas.DrawFrame(34));
  ASSERT_TRUE(canvas.DrawFrame(kBlinkCycleMs / 2 + 34));
  EXPECT_EQ(ChangedBand(canvas), (Band{392, 8}));
  EXPECT_EQ(PixelAt(canvas, 0, 399), 0x000000u);
  // The rows outside the band keep their pixels.
  EXPECT_EQ(PixelAt(canvas, 639, 16), 0xAAAAAAu);
}

}  // namespace
}  // namespace platform::web

namespace platform::web {
namespace {

// Where the page's GPU draws, the module makes no pixels but tells the same frames, bands, cells
// and blink phases; a 2D canvas taking over later is given the whole picture last shown, the
// same pixels as a canvas that made them all along.
TEST(CanvasDisplay, HandsTheCellsToThePageAndMakesTheShownPictureWhenAsked) {
  machine::TextScreen screen;
  CanvasDisplay module(screen);
  CanvasDisplay page(screen);
  const auto both = [&](int64_t at_ms) {
    const bool made = module.DrawFrame(at_ms);
    EXPECT_EQ(page.DrawFrame(at_ms, CanvasDisplay::Pixels::Page), made) << at_ms << " ms";
    EXPECT_EQ(ChangedBand(page), ChangedBand(module)) << at_ms << " ms";
    EXPECT_EQ(page.cells(), screen.Cells()) << at_ms << " ms";
    return made;
  };
  FillBlocks(screen, kCells, 0x1E);
  ASSERT_TRUE(both(0));
  // A blinking cell and a letter on row 20; the blink hides the cell half a cycle on.
  screen.WriteCellByte(machine::CellOffset(20, 5), 'A');
  screen.WriteCellByte(machine::CellOffset(20, 5) + 1, 0xCE);
  ASSERT_TRUE(both(17));
  EXPECT_FALSE(both(34));
  ASSERT_TRUE(both(kBlinkCycleMs / 2 + 17));
  EXPECT_EQ(page.phase(), BlinkPhase::Hidden);
  EXPECT_EQ(ChangedBand(page), (Band{19 * 8, 8}));
  // The page's display made nothing: its pixels are still the black it began with.
  EXPECT_EQ(PixelAt(page, 0, 0), 0x000000u);

  page.RasterizeShown();
  EXPECT_EQ(ChangedBand(page), (Band{0, picture::kFrameHeightPx}));
  EXPECT_TRUE(std::ranges::equal(page.rgba(), module.rgba()));
  // The hidden cell shows its red background alone.
  EXPECT_EQ(PixelAt(page, 4 * 8 + 3, 19 * 8 + 3), 0xAA0000u);
}

}  // namespace
}  // namespace platform::web
