#include "platform/frame_presenter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "machine/text_screen.h"
#include "tests/platform/block_screens.h"

namespace platform {
namespace {

using platform_test::FillBlocks;
using platform_test::kBlock;
using platform_test::kCells;

using Outcome = FramePresenter::Outcome;

struct Flicker {
  std::vector<int64_t> presented_ms;  // when each picture shown was presented
  int held = 0;
};

// The screen flips between all black and all white at every frame (60 a second) for
// `seconds`, as the colour band does at its worst. Every other picture let through reaches the
// device `present_delay_ms` after it was asked for, as a slow terminal's bytes or a window's
// vsync do (the display asks for no frame meanwhile), the others at once.
Flicker RunFlicker(Calm calm, int seconds, int64_t present_delay_ms) {
  machine::TextScreen screen;
  SetFrameClock clock;
  FramePresenter presenter(screen, clock, calm);
  presenter.Begin();
  Flicker flicker;
  for (int frame = 0; frame < 60 * seconds; ++frame) {
    FillBlocks(screen, kCells, frame % 2 == 0 ? 15 : 0);
    const int64_t frame_ms = frame * 1000 / 60;
    if (frame_ms < clock.NowMs()) continue;  // still presenting the last one
    clock.Set(frame_ms);
    const Outcome outcome = presenter.Next();
    if (outcome == Outcome::Held) ++flicker.held;
    if (outcome != Outcome::Show) continue;
    if (flicker.presented_ms.size() % 2 == 0) clock.Advance(present_delay_ms);
    presenter.Presented();
    flicker.presented_ms.push_back(clock.NowMs());
  }
  EXPECT_EQ(presenter.large_transitions(), flicker.presented_ms.size());
  EXPECT_EQ(presenter.frames_held(), static_cast<uint64_t>(flicker.held));
  return flicker;
}

TEST(FramePresenter, CalmSpacesLargeTransitionsFromWhenTheyWereShown) {
  for (const int64_t delay_ms : {0, 12, 40}) {
    SCOPED_TRACE(testing::Message() << "presented " << delay_ms << " ms after being asked for");
    const Flicker flicker = RunFlicker(Calm::On, 5, delay_ms);
    // Three a second, held and not stopped: the picture still moves.
    ASSERT_GE(flicker.presented_ms.size(), 12u);
    std::deque<int64_t> second;
    for (std::size_t i = 0; i < flicker.presented_ms.size(); ++i) {
      const int64_t at = flicker.presented_ms[i];
      if (i > 0) {
        EXPECT_GE(at - flicker.presented_ms[i - 1], CalmPolicy::kLargeTransitionSpacingMs)
            << "pictures " << i - 1 << " and " << i;
        // The next goes at the first frame after the spacing that differs from the picture
        // shown: two frame times late at most.
        EXPECT_LE(at - flicker.presented_ms[i - 1],
                  CalmPolicy::kLargeTransitionSpacingMs + delay_ms + 2 * 17);
      }
      second.push_back(at);
      while (at - second.front() >= 1000) second.pop_front();
      EXPECT_LE(second.size(), 3u) << "at " << at << " ms";
    }
    EXPECT_GT(flicker.held, 100);
  }
}

TEST(FramePresenter, WithoutCalmEveryFlashIsShownAndCountedOncePresented) {
  const Flicker flicker = RunFlicker(Calm::Off, 2, 5);
  EXPECT_EQ(flicker.presented_ms.size(), 120u);
  EXPECT_EQ(flicker.held, 0);

  machine::TextScreen screen;
  SetFrameClock clock;
  FramePresenter presenter(screen, clock, Calm::Off);
  FillBlocks(screen, kCells, 15);
  ASSERT_EQ(presenter.Next(), Outcome::Show);
  EXPECT_EQ(presenter.large_transitions(), 0u) << "not presented yet";
  presenter.Presented();
  presenter.Presented();
  EXPECT_EQ(presenter.large_transitions(), 1u) << "presented once";
  // A quarter of the screen turning black is no large transition.
  FillBlocks(screen, kCells - CalmPolicy::kLargeAreaCells, 15);
  ASSERT_EQ(presenter.Next(), Outcome::Show);
  presenter.Presented();
  EXPECT_EQ(presenter.large_transitions(), 1u);
}

TEST(FramePresenter, CalmLetsSmallChangesThroughAndKeepsTheLastPictureWhileHolding) {
  machine::TextScreen screen;
  SetFrameClock clock;
  FramePresenter presenter(screen, clock, Calm::On);
  FillBlocks(screen, kCells, 15);
  ASSERT_EQ(presenter.Next(), Outcome::Show);
  presenter.Presented();
  const machine::CellBytes white = presenter.cells();

  // A quarter of the screen or less, at once and frame after frame.
  for (int frame = 1; frame <= 5; ++frame) {
    clock.Set(frame * 17);
    FillBlocks(screen, kCells - CalmPolicy::kLargeAreaCells + frame % 2, 15);
    ASSERT_EQ(presenter.Next(), Outcome::Show) << "frame " << frame;
    presenter.Presented();
  }
  FillBlocks(screen, kCells, 15);
  ASSERT_EQ(presenter.Next(), Outcome::Show);
  presenter.Presented();

  // All black soon after the first large transition: held, the white picture kept.
  FillBlocks(screen, 0, 0);
  clock.Set(CalmPolicy::kLargeTransitionSpacingMs - 1);
  EXPECT_EQ(presenter.Next(), Outcome::Held);
  EXPECT_EQ(presenter.cells(), white);
  // The newest screen goes out once the spacing has passed.
  clock.Set(CalmPolicy::kLargeTransitionSpacingMs);
  ASSERT_EQ(presenter.Next(), Outcome::Show);
  EXPECT_EQ(presenter.cells()[0], ' ');
  presenter.Presented();
  EXPECT_EQ(presenter.Next(), Outcome::Unchanged);
  EXPECT_EQ(presenter.large_transitions(), 2u);
  EXPECT_EQ(presenter.frames_held(), 1u);
}

TEST(FramePresenter, BlinkingCountsFromBeginOnTheCycleOfItsMode) {
  machine::TextScreen screen;
  for (const Calm calm : {Calm::Off, Calm::On}) {
    SCOPED_TRACE(calm == Calm::On ? "calm" : "not calm");
    const int64_t cycle_ms = calm == Calm::On ? kCalmBlinkCycleMs : kBlinkCycleMs;
    // One steady block and, in the second pass, one blinking block too.
    for (const bool blinking : {false, true}) {
      screen.WriteCellByte(0, kBlock);
      screen.WriteCellByte(1, 0x0F);
      screen.WriteCellByte(2, kBlock);
      screen.WriteCellByte(3, blinking ? 0x8F : 0x0F);
      SetFrameClock clock;
      clock.Set(1'000'000);
      FramePresenter presenter(screen, clock, calm);
      presenter.Begin();
      ASSERT_EQ(presenter.Next(), Outcome::Show);
      EXPECT_EQ(presenter.phase(), BlinkPhase::Shown);
      clock.Advance(cycle_ms / 2 - 1);
      EXPECT_EQ(presenter.Next(), Outcome::Unchanged);
      clock.Advance(1);
      // The phase turns; only a screen with a blinking cell shows it.
      EXPECT_EQ(presenter.Next(), blinking ? Outcome::Show : Outcome::Unchanged);
      EXPECT_EQ(presenter.phase(), blinking ? BlinkPhase::Hidden : BlinkPhase::Shown);
      clock.Advance(cycle_ms / 2);
      EXPECT_EQ(presenter.Next(), blinking ? Outcome::Show : Outcome::Unchanged);
      EXPECT_EQ(presenter.phase(), BlinkPhase::Shown);
    }
  }
}

// While a jump races to its state the player hides the cell writes: the presenter keeps the
// picture it showed, blinking on, and takes the new screen once the frames are shown again.
TEST(FramePresenter, KeepsThePictureWhileThePlayerHidesTheFrames) {
  machine::TextScreen screen;
  PlayerControl player(Seeking::Exact);
  SetFrameClock clock;
  FramePresenter presenter(screen, clock, Calm::Off, &player);
  FillBlocks(screen, kCells, 15);
  screen.WriteCellByte(kCells * 2 - 1, 0x8F);  // the last cell blinks
  ASSERT_EQ(presenter.Next(), Outcome::Show);
  const machine::CellBytes before = presenter.cells();

  player.HideFrames();
  FillBlocks(screen, kCells, 4);
  clock.Set(100);
  EXPECT_EQ(presenter.Next(), Outcome::Unchanged) << "a hidden write reached the display";
  clock.Set(kBlinkCycleMs / 2);
  ASSERT_EQ(presenter.Next(), Outcome::Show) << "the blink goes on over the kept picture";
  EXPECT_EQ(presenter.cells(), before);
  EXPECT_EQ(presenter.phase(), BlinkPhase::Hidden);

  player.ShowFrames();
  ASSERT_EQ(presenter.Next(), Outcome::Show);
  EXPECT_EQ(presenter.cells()[1], 4);
}

}  // namespace
}  // namespace platform
