#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/jump_listener.h"
#include "machine/clock.h"
#include "machine/tone_player.h"
#include "platform/clocks/wall_clock.h"
#include "platform/display.h"
#include "show/show.h"
#include "show/show_observer.h"

namespace app {

// Per-act pacing figures for --stats: how often the scene pumped the music, the longest stretch
// without a pump, how often the tone queue ran dry during the scene, and what the display did
// (frames, frames skipped, large transitions, bytes) and how long it took on the wall clock. A
// jump counts on in the act jumped to. The program's --stats table and the page's figures.
class ShowStats : public machine::ToneListener, public show::ShowObserver, public JumpListener {
 public:
  struct Act {
    uint64_t steps = 0;
    uint64_t pump_calls = 0;
    int64_t longest_pump_interval_cycles = 0;
    uint64_t dry_gaps = 0;
    int64_t dry_cycles = 0;
    platform::DisplayCounters display;
    int64_t wall_ns = 0;
  };

  // `display` tells what the display has done so far; `wall` (may be null) times the acts.
  explicit ShowStats(machine::Clock& clock, std::function<platform::DisplayCounters()> display = {},
                     const platform::clocks::WallClock* wall = nullptr)
      : clock_(clock),
        display_(std::move(display)),
        wall_(wall),
        wall_at_act_start_ns_(wall != nullptr ? wall->NowNs() : 0) {}

  void OnPlay(int64_t, std::string_view) override {}
  void OnRecord(const machine::ToneRecord& record) override;
  void OnMilestone(int act, show::Milestone milestone, uint64_t draws) override;
  void OnPump() override;
  void OnStep() override { ++Current().steps; }
  void OnJump(const Jump& jump) override;

  // Once the show has ended and its display has been given back: what the display did since
  // the last act's end goes to the act under way (one that q or a signal cut short) or, after a
  // whole show, to the last act (its final frame).
  void Finish();

  const Act& act(int number) const { return acts_[static_cast<std::size_t>(number - 1)]; }
  // The same while the show runs: the act under way counts what its display did up to now (once
  // the last act has faded, nothing more counts until Finish).
  Act SoFar(int number) const;
  // The act under way (1 to the last), or the last once all have ended.
  int current_act() const { return current_act_; }
  // The table written to standard error after the show: a header and a row per act, each line
  // within 80 columns.
  std::string Table() const;

 private:
  Act& Current() { return acts_[static_cast<std::size_t>(current_act_ - 1)]; }
  // What the display did and the wall clock's time, now.
  struct Sample {
    platform::DisplayCounters display;
    int64_t wall_ns = 0;
  };
  Sample Now() const;
  // `act` with what the display did since the last act's end added.
  Act WithSince(Act act, const Sample& now) const;
  // Adds to `act` what the display did since the last act's end.
  void TakeDisplayFigures(Act& act);

  machine::Clock& clock_;
  std::function<platform::DisplayCounters()> display_;
  const platform::clocks::WallClock* wall_ = nullptr;
  std::array<Act, show::kActCount> acts_{};
  int current_act_ = 1;
  bool last_act_faded_ = false;
  bool in_scene_ = true;
  int64_t last_pump_cycles_ = -1;
  int64_t last_record_end_cycles_ = -1;
  platform::DisplayCounters display_at_act_start_{};
  int64_t wall_at_act_start_ns_ = 0;
};

}  // namespace app
