// The calm rule on the show's own frames: the scenes run as in the show at the steady pace, and
// a sampler takes the screen 60 times a second of the machine's time, as every display does, and
// puts each frame to the displays' FramePresenter. The colour band changes the whole screen
// every frame: the rule must let at most three of those through in any second, and still let
// them through. The greetings of act 1 come a few at a time, and the blocks and particles move
// a little each frame: none may be held back. (At the live pace the blocks race and flash every
// frame too: frame_presenter_test.cpp holds such a screen to the rule.)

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
#include "platform/display_pace.h"
#include "platform/frame_presenter.h"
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
        start_ms_(now_ms_()) {
    frame_time_.Set(start_ms_);
    presenter_.Begin();
  }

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
    frame_time_.Set(now);
    const machine::CellBytes before = presenter_.cells();
    const BlinkPhase before_phase = presenter_.phase();
    const uint64_t large_before = presenter_.large_transitions();
    switch (presenter_.Next()) {
      case platform::FramePresenter::Outcome::Held:
        ++figures_.held;
        return;
      case platform::FramePresenter::Outcome::Show:
        presenter_.Presented();
        break;
      case platform::FramePresenter::Outcome::Unchanged:
        break;  // the phase turned, and nothing blinks
    }
    ++figures_.shown;
    figures_.largest_shown = std::max(
        figures_.largest_shown,
        CalmPolicy::TransitionCells(before, before_phase, presenter_.cells(), presenter_.phase()));
    if (presenter_.large_transitions() != large_before) figures_.large_shown_at_ms.push_back(now);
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
  platform::SetFrameClock frame_time_;
  platform::FramePresenter presenter_{screen_, frame_time_, platform::Calm::On};
  CalmFigures figures_;
};

TEST(CalmOnTheShowsFrames, ActsTwoToFourAreHeldBackOnlyWhereTheyFlash) {
  // The steady pace, the simulated machine's frames at every 60th of a second of its own time:
  // exact, and as quick as the machine can run.
  machine::SimulatedClock clock;
  machine::TonePlayer player(clock);
  machine::TextScreen screen;
  music::MusicSequencer music(player, clock);
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  const auto now_ms = [&clock] { return clock.NowCycles() * 1000 / machine::kTimerHz; };
  constexpr int64_t kRunMs = 3000;
  for (const int16_t act : {int16_t{2}, int16_t{3}, int16_t{4}}) {
    SCOPED_TRACE("act " + std::to_string(act));
    CalmSampler sampler(screen, now_ms, kRunMs, 1);
    show::Show show(screen, music, clock, &sampler);
    EXPECT_THROW(show.Act(act), platform::StopRequested) << "the act ran to its end";
    const CalmFigures& f = sampler.figures();
    EXPECT_LE(MostInAnySecond(f.large_shown_at_ms), 3);
    EXPECT_GE(f.frames, 60) << "the screen keeps changing";
    if (act != 2) {
      // The blocks and the particles change many cells, but few by a flash transition at once:
      // nothing held.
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
