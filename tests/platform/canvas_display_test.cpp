#include "platform/web/canvas_display.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "machine/text_screen.h"

namespace platform::web {
namespace {

constexpr int kCells = machine::kScreenColumns * machine::kScreenRows;
constexpr uint8_t kBlock = 219;

// Fills the first `count` cells with full blocks of `colour`, the rest with black blanks.
void FillBlocks(machine::TextScreen& screen, int count, int colour) {
  for (int cell = 0; cell < kCells; ++cell) {
    screen.WriteCellByte(cell * 2, cell < count ? kBlock : ' ');
    screen.WriteCellByte(cell * 2 + 1, cell < count ? colour : 0);
  }
}

uint32_t PixelAt(const CanvasDisplay& canvas, int x, int y) {
  const auto rgba = canvas.rgba();
  const auto at = static_cast<std::size_t>(y * picture::kFrameWidthPx + x) * 4;
  return static_cast<uint32_t>(rgba[at]) << 16 | static_cast<uint32_t>(rgba[at + 1]) << 8 |
         rgba[at + 2];
}

// The screen flips between all black and all white at 60 frames a second for two seconds, as
// the colour band does at its worst. Returns the times of the frames the canvas made.
std::vector<int64_t> FlickerFrames(CanvasDisplay& canvas, machine::TextScreen& screen) {
  std::vector<int64_t> shown_ms;
  for (int frame = 0; frame < 120; ++frame) {
    FillBlocks(screen, kCells, frame % 2 == 0 ? 15 : 0);
    const int64_t now_ms = frame * 1000 / 60;
    if (canvas.DrawFrame(now_ms)) shown_ms.push_back(now_ms);
  }
  return shown_ms;
}

TEST(CanvasDisplay, CalmShowsLargeTransitionsAtMostThreeASecond) {
  machine::TextScreen screen;
  CanvasDisplay canvas(screen, Calm::On);
  const std::vector<int64_t> shown_ms = FlickerFrames(canvas, screen);
  ASSERT_GE(shown_ms.size(), 5u) << "calm must still show the screen changing";
  for (std::size_t i = 1; i < shown_ms.size(); ++i) {
    EXPECT_GE(shown_ms[i] - shown_ms[i - 1], CalmPolicy::kLargeTransitionSpacingMs)
        << "frames " << i - 1 << " and " << i;
  }
  EXPECT_LE(shown_ms.size(), 6u);
  EXPECT_EQ(canvas.large_transitions(), shown_ms.size());
  EXPECT_EQ(canvas.counters().frames_drawn, shown_ms.size());
  // The rest were held, or the same screen as the one shown.
  EXPECT_GE(canvas.frames_held(), 50u);
}

TEST(CanvasDisplay, WithoutCalmEveryChangeIsShownAndLargeOnesCounted) {
  machine::TextScreen screen;
  CanvasDisplay canvas(screen);
  EXPECT_EQ(FlickerFrames(canvas, screen).size(), 120u);
  // The first frame (white over the black canvas) and every flip after it.
  EXPECT_EQ(canvas.large_transitions(), 120u);
  EXPECT_EQ(canvas.counters().large_transitions, 120u);
  EXPECT_EQ(canvas.frames_held(), 0u);
}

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
  EXPECT_FALSE(canvas.DrawFrame(333));
  // Once the spacing has passed, the newest screen goes out.
  ASSERT_TRUE(canvas.DrawFrame(334));
  EXPECT_EQ(PixelAt(canvas, 0, 0), 0x000000u);
  EXPECT_EQ(canvas.large_transitions(), 2u);
  EXPECT_EQ(canvas.frames_held(), 2u);
  // Nothing changed since: no frame.
  EXPECT_FALSE(canvas.DrawFrame(1000));
}

TEST(CanvasDisplay, CalmBlinksOnTheCalmCycle) {
  machine::TextScreen screen;
  // One blinking white block on black: the blink of one cell is never a large transition.
  screen.WriteCellByte(0, kBlock);
  screen.WriteCellByte(1, 0x8F);
  for (const Calm calm : {Calm::Off, Calm::On}) {
    CanvasDisplay canvas(screen, calm);
    const int64_t cycle_ms = calm == Calm::On ? kCalmBlinkCycleMs : kBlinkCycleMs;
    ASSERT_TRUE(canvas.DrawFrame(0));
    EXPECT_EQ(PixelAt(canvas, 0, 0), 0xFFFFFFu);
    EXPECT_FALSE(canvas.DrawFrame(cycle_ms / 2 - 1));
    ASSERT_TRUE(canvas.DrawFrame(cycle_ms / 2));
    EXPECT_EQ(PixelAt(canvas, 0, 0), 0x000000u);
  }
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
