#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/clock.h"
#include "platform/tone_player.h"
#include "show/show_observer.h"

namespace app {

// What a display backend has done so far, for the statistics.
struct DisplayCounters {
  uint64_t frames_drawn = 0;
  uint64_t frames_skipped = 0;
  uint64_t bytes_sent = 0;
};

// Per-act pacing figures for --stats: how often the scene pumped the music, the longest stretch
// without a pump, how often the tone queue ran dry during the scene, and what the display did.
class ShowStats : public platform::ToneListener, public show::ShowObserver {
 public:
  struct Act {
    uint64_t steps = 0;
    uint64_t pump_calls = 0;
    int64_t longest_pump_interval_cycles = 0;
    uint64_t dry_gaps = 0;
    int64_t dry_cycles = 0;
    DisplayCounters display;
  };

  explicit ShowStats(platform::Clock& clock, std::function<DisplayCounters()> display = {})
      : clock_(clock), display_(std::move(display)) {}

  void OnPlay(int64_t, std::string_view) override {}
  void OnRecord(const platform::ToneRecord& record) override;
  void OnMilestone(int act, show::Milestone milestone, uint64_t draws) override;
  void OnPump() override;
  void OnStep() override { ++Current().steps; }

  const Act& act(int number) const { return acts_[static_cast<std::size_t>(number - 1)]; }
  // The table written to standard error after the show.
  std::string Table() const;

 private:
  Act& Current() { return acts_[static_cast<std::size_t>(current_act_ - 1)]; }

  platform::Clock& clock_;
  std::function<DisplayCounters()> display_;
  std::array<Act, 4> acts_{};
  int current_act_ = 1;
  bool in_scene_ = true;
  int64_t last_pump_cycles_ = -1;
  int64_t last_record_end_cycles_ = -1;
  DisplayCounters display_at_act_start_{};
};

}  // namespace app
