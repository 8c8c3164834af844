#include "platform/web/canvas_display.h"

#include <gtest/gtest.h>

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
