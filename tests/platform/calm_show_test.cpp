// The calm rule on the show's own frames: the scenes run as in the show, and a sampler takes the
// screen 60 times a second, as every display does, and puts each frame to CalmPolicy. At the live
// pace the colour band and the cycling blocks change the whole screen every frame: the rule must
// let at most three of those through in any second, and still let them through. At the steady
// pace the greetings of act 1 come a few at a time: none may be held back, so they still appear
// one by one.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "platform/calm.h"
#include "platform/clocks/live_clock.h"
#include "platform/clocks/wall_clock.h"
#include "platform/display_pace.h"
#include "platform/stop_signal.h"
#include "show/show.h"

namespace {

using platform::BlinkPhase;
using platform::CalmPolicy;

// What a calm display would have done with the frames of one act.
struct CalmFigures {
  int frames = 0;         // sampled frames that differ from the one before
  int shown = 0;          // let through by the rule
  int held = 0;           // held back
  int large_unheld = 0;   // large transitions between consecutive frames, before the rule
  int largest_shown = 0;  // the most cells a shown frame changed by a flash transition
  std::vector<int64_t> large_shown_at_ms;  // when the rule let a large transition through
};

// The most large transitions shown in any one second.
int MostInAnySecond(const std::vector<int64_t>& at_ms) {
  std::deque<int64_t> window;
  int most = 0;
  for (const int64_t at : at_ms) {
    window.push_back(at);
    while (at - window.front() >= 1000) window.pop_front();
    most = std::max(most, static_cast<int>(window.size()));
  }
  return most;
}

// Samples the screen at a pump call once a 60th of a second has passed on `now_ms`, as a
// display's thread would, and ends the act (StopRequested) after `run_ms`, or lets it run to
// the end of its scene. The time is read at every `pumps_per_look`-th pump: the live scenes pump
// millions of times a second.
class CalmSampler : public show::ShowObserver {
 public:
  CalmSampler(const machine::TextScreen& screen, std::function<int64_t()> now_ms,
              std::optional<int64_t> run_ms, uint64_t pumps_per_look)
      : screen_(screen),
        now_ms_(std::move(now_ms)),
        run_ms_(run_ms),
        pumps_per_look_(pumps_per_look),
        start_ms_(now_ms_()) {}

  void OnMilestone(int, show::Milestone milestone, uint64_t) override {
    if (milestone == show::Milestone::SceneEnd) scene_over_ = true;
  }
  void OnPump() override {
    if (scene_over_ || ++pumps_ % pumps_per_look_ != 0) return;
    const int64_t now = now_ms_();
    if (run_ms_ && now - start_ms_ >= *run_ms_) throw platform::StopRequested{0};
    if (frame_ms_ < 0) frame_ms_ = now;
    if (now < frame_ms_) return;
    while (frame_ms_ <= now) frame_ms_ += kFrameMs;
    Sample(now);
  }

  const CalmFigures& figures() const { return figures_; }

 private:
  static constexpr int64_t kFrameMs = 1000 / 60;

  void Sample(int64_t now) {
    machine::CellBytes cells{};
    screen_.CopyCells(cells);
    const BlinkPhase phase = platform::BlinkPhaseAt(now - start_ms_, platform::kCalmBlinkCycleMs);
    if (cells == last_ && phase == last_phase_) return;
    ++figures_.frames;
    if (CalmPolicy::TransitionCells(last_, last_phase_, cells, phase) >
        CalmPolicy::kLargeAreaCells) {
      ++figures_.large_unheld;
    }
    last_ = cells;
    last_phase_ = phase;
    const uint64_t large_before = policy_.large_transitions();
    const int changed = CalmPolicy::TransitionCells(shown_, shown_phase_, cells, phase);
    if (policy_.Consider(shown_, shown_phase_, cells, phase, now) == CalmPolicy::Verdict::Hold) {
      ++figures_.held;
      return;
    }
    ++figures_.shown;
    figures_.largest_shown = std::max(figures_.largest_shown, changed);
    if (policy_.large_transitions() != large_before) figures_.large_shown_at_ms.push_back(now);
    shown_ = cells;
    shown_phase_ = phase;
  }

  const machine::TextScreen& screen_;
  std::function<int64_t()> now_ms_;
  std::optional<int64_t> run_ms_;
  uint64_t pumps_per_look_;
  int64_t start_ms_;
  int64_t frame_ms_ = -1;
  uint64_t pumps_ = 0;
  bool scene_over_ = false;
  machine::CellBytes last_{};
  BlinkPhase last_phase_ = BlinkPhase::Shown;
  machine::CellBytes shown_{};
  BlinkPhase shown_phase_ = BlinkPhase::Shown;
  CalmPolicy policy_;
  CalmFigures figures_;
};

TEST(CalmOnTheShowsFrames, ActsTwoToFourLiveFlashAtMostThreeTimesInAnySecond) {
  platform::StopSignal stop;
  platform::clocks::SystemWallClock wall;
  platform::clocks::LiveClock clock(stop, wall);
  machine::TonePlayer player(clock);
  machine::TextScreen screen;
  music::MusicSequencer music(player, clock);
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  constexpr int64_t kRunMs = 3000;
  for (const int16_t act : {int16_t{2}, int16_t{3}, int16_t{4}}) {
    SCOPED_TRACE("act " + std::to_string(act));
    CalmSampler sampler(screen, now_ms, kRunMs, 64);
    show::Show show(screen, music, clock, &sampler);
    EXPECT_THROW(show.Act(act), platform::StopRequested) << "the act ran to its end";
    const CalmFigures& f = sampler.figures();
    EXPECT_LE(MostInAnySecond(f.large_shown_at_ms), 3);
    EXPECT_GE(f.frames, 60) << "the screen keeps changing";
    if (act == 4) {
      // The particles change many cells, but few by a flash transition at once: nothing held.
      EXPECT_EQ(f.held, 0);
      EXPECT_EQ(f.shown, f.frames);
    } else {
      // Flashing over the whole screen at every frame until the rule holds it.
      EXPECT_GE(f.large_unheld, f.frames * 9 / 10) << f.frames << " frames";
      EXPECT_GE(f.large_shown_at_ms.size(), 6u) << "held, not stopped: the picture still moves";
    }
  }
}

TEST(CalmOnTheShowsFrames, ActOneSteadyStillShowsItsGreetingsAppearOneByOne) {
  // The steady pace is the simulated machine held to the wall clock: its frames are the
  // simulated machine's at every 60th of a second of its own time.
  machine::SimulatedClock clock;
  machine::TonePlayer player(clock);
  machine::TextScreen screen;
  music::MusicSequencer music(player, clock);
  screen.ClearScreen();
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  CalmSampler sampler(
      screen, [&clock] { return clock.NowCycles() * 1000 / machine::kTimerHz; }, std::nullopt, 1);
  show::Show show(screen, music, clock, &sampler);
  show.Act(1);
  const CalmFigures& f = sampler.figures();
  EXPECT_EQ(f.held, 0);
  EXPECT_EQ(f.shown, f.frames);
  // The song lasts 11.6 s: a frame of new greetings at nearly every 60th of a second ...
  EXPECT_GE(f.shown, 600);
  // ... each a few greetings of 15 cells, never a screenful.
  EXPECT_LE(f.largest_shown, 15 * 20);
  EXPECT_TRUE(f.large_shown_at_ms.empty());
}

}  // namespace
