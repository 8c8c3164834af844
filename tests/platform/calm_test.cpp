#include "platform/calm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace platform {
namespace {

constexpr uint8_t kBlock = 219;

// The screen with the first `count` cells (in screen order) a full block in `attribute`, the
// rest blank on black.
machine::CellBytes Blocks(int count, uint8_t attribute) {
  machine::CellBytes cells{};
  for (int cell = 0; cell < CalmPolicy::kScreenCells; ++cell) {
    const auto at = static_cast<std::size_t>(cell) * 2;
    cells[at] = cell < count ? kBlock : ' ';
    cells[at + 1] = cell < count ? attribute : 0;
  }
  return cells;
}

TEST(CalmPolicy, PaletteLuminanceFollowsTheWcagFormula) {
  const auto linear = [](uint8_t level) {
    const double c = level / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    const Rgb rgb = kPalette[i];
    const double expected =
        0.2126 * linear(rgb.red) + 0.7152 * linear(rgb.green) + 0.0722 * linear(rgb.blue);
    EXPECT_NEAR(kPaletteLuminance[i], expected, 1e-9) << "colour " << i;
  }
  EXPECT_EQ(kPaletteLuminance[0], 0.0);
  EXPECT_EQ(kPaletteLuminance[15], 1.0);
}

TEST(CalmPolicy, WhatCountsAsAFlashTransition) {
  struct Case {
    const char* what;
    machine::CellBytes from;
    machine::CellBytes to;
    BlinkPhase to_phase;
    int transitions;
  };
  const std::vector<Case> cases = {
      {"black to white everywhere", Blocks(0, 0), Blocks(4000, 15), BlinkPhase::Shown, 4000},
      {"a change too small to see as a flash (black to dark blue, 0.03)", Blocks(4000, 0),
       Blocks(4000, 1), BlinkPhase::Shown, 0},
      {"bright to brighter: the darker state is above 0.8", Blocks(4000, 11), Blocks(4000, 15),
       BlinkPhase::Shown, 0},
      {"grey to yellow", Blocks(2000, 7), Blocks(2000, 14), BlinkPhase::Shown, 2000},
      {"blinking white blocks blinked out", Blocks(1500, 0x8F), Blocks(1500, 0x8F),
       BlinkPhase::Hidden, 1500},
      {"the same screen", Blocks(3000, 12), Blocks(3000, 12), BlinkPhase::Shown, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalmPolicy::TransitionCells(c.from, BlinkPhase::Shown, c.to, c.to_phase),
              c.transitions)
        << c.what;
    EXPECT_EQ(CalmPolicy::IsLargeTransition(c.from, BlinkPhase::Shown, c.to, c.to_phase),
              c.transitions > CalmPolicy::kLargeAreaCells)
        << c.what;
  }
}

TEST(CalmPolicy, TextCountsAsItsInkAndABlankAsItsBackground) {
  machine::CellBytes before = Blocks(0, 0);
  machine::CellBytes after = before;
  after[0] = 'H';
  after[1] = 15;  // white on black
  after[2] = ' ';
  after[3] = 15;  // a blank in white ink shows only its black background
  EXPECT_EQ(CalmPolicy::TransitionCells(before, BlinkPhase::Shown, after, BlinkPhase::Shown), 1);
}

TEST(CalmPolicy, AQuarterOfTheScreenIsTheLargestChangeLetThroughAtOnce) {
  CalmPolicy policy;
  const machine::CellBytes black = Blocks(0, 0);
  // A quarter changes freely, frame after frame.
  for (int frame = 0; frame < 10; ++frame) {
    EXPECT_EQ(
        policy.Consider(black, BlinkPhase::Shown, Blocks(1000, 15), BlinkPhase::Shown, frame * 17),
        CalmPolicy::Verdict::Show);
  }
  EXPECT_EQ(policy.large_transitions(), 0u);
  // One cell more is a large transition: the first goes out, the next within the spacing is
  // held, and the spacing runs from when the first was shown, not from when it was let through.
  EXPECT_EQ(policy.Consider(black, BlinkPhase::Shown, Blocks(1001, 15), BlinkPhase::Shown, 200),
            CalmPolicy::Verdict::ShowLarge);
  policy.Shown(210);
  EXPECT_EQ(policy.Consider(black, BlinkPhase::Shown, Blocks(1001, 15), BlinkPhase::Shown, 217),
            CalmPolicy::Verdict::Hold);
  EXPECT_EQ(policy.Consider(black, BlinkPhase::Shown, Blocks(1001, 15), BlinkPhase::Shown,
                            200 + CalmPolicy::kLargeTransitionSpacingMs),
            CalmPolicy::Verdict::Hold);
  EXPECT_EQ(policy.Consider(black, BlinkPhase::Shown, Blocks(1001, 15), BlinkPhase::Shown,
                            210 + CalmPolicy::kLargeTransitionSpacingMs),
            CalmPolicy::Verdict::ShowLarge);
  EXPECT_EQ(policy.large_transitions(), 2u);
}

TEST(CalmPolicy, ScreensThatFlashEveryFrameGoOutAtMostThreeTimesInAnySecond) {
  // A display at 60 frames a second whose every frame would invert the whole screen, as the
  // colour band does at the live pace.
  CalmPolicy policy;
  machine::CellBytes shown = Blocks(4000, 0);
  std::vector<int64_t> shown_at_ms;
  for (int frame = 0; frame < 60 * 5; ++frame) {
    const int64_t now_ms = frame * 1000 / 60;
    const machine::CellBytes next = Blocks(4000, shown[1] == 0 ? 15 : 0);
    if (policy.Consider(shown, BlinkPhase::Shown, next, BlinkPhase::Shown, now_ms) !=
        CalmPolicy::Verdict::Hold) {
      shown = next;
      shown_at_ms.push_back(now_ms);
    }
  }
  ASSERT_GE(shown_at_ms.size(), 12u) << "held, not stopped: the picture still moves";
  std::deque<int64_t> window;
  for (const int64_t at : shown_at_ms) {
    window.push_back(at);
    while (at - window.front() >= 1000) window.pop_front();
    EXPECT_LE(window.size(), 3u) << "at " << at << " ms";
  }
  EXPECT_EQ(policy.large_transitions(), shown_at_ms.size());
}

}  // namespace
}  // namespace platform
