#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "machine/simulated_clock.h"
#include "platform/clocks/timeline_anchor.h"
#include "platform/clocks/wall_clock.h"
#include "platform/player_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "platform/timeline_source.h"

namespace platform::clocks {

// The simulated machine held to the wall clock: virtual time advances by the simulated
// machine's fixed costs, so the show, its screens and its music are those of every simulated
// run, and the clock sleeps whenever virtual time runs ahead of real time. When it falls behind
// (a stalled computer, Ctrl-Z) it re-anchors instead of racing to catch up.
//
// With a player: while paused, virtual time stands and the clock sleeps in the call it is in
// (a command posted meanwhile ends that call, the timeline still held, for the player to act
// on); on going on it re-anchors, so the show goes on from where it stood. A paused run
// therefore computes exactly what an unpaused one does.
class SteadyClock : public PlayerClock, public TimelineSource {
 public:
  // Ahead by less than this, the clock does not sleep: fewer, longer sleeps.
  static constexpr int64_t kSleepThresholdCycles = machine::kTimerHz / 1000;  // 1 ms
  // Behind by more than this, the clock re-anchors.
  static constexpr int64_t kMaxLagCycles = machine::kTimerHz / 4;  // 250 ms

  SteadyClock(const StopSignal& stop, WallClock& wall, const PlayerControl* player = nullptr)
      : stop_(stop), wall_(wall), player_(player), epoch_ns_(wall.NowNs()) {}

  int64_t NowCycles() override { return simulated_.NowCycles(); }
  void Spend(machine::Cost cost) override;
  int32_t TimeOfDayHundredths() override { return simulated_.TimeOfDayHundredths(); }
  void WaitUntil(int64_t cycles) override;
  void StartOver() override;
  void GoOnPaced() override;
  // The virtual time that corresponds to the wall clock now: what the speaker should be playing.
  int64_t TimelineNowCycles() const noexcept override { return anchor_.Now(WallCycles()); }
  bool TimelineHeld() const noexcept override { return anchor_.held(); }
  int64_t RunningCycles() const noexcept override { return WallCycles(); }

  // How often it fell behind and re-anchored.
  int reanchors() const { return reanchors_; }

 private:
  int64_t WallCycles() const noexcept;
  void HoldToWallClock();
  // True once playing again; false when a command came in while paused.
  bool WaitWhilePaused();
  void CheckStop();

  const StopSignal& stop_;
  WallClock& wall_;
  const PlayerControl* player_ = nullptr;
  int64_t epoch_ns_ = 0;
  machine::SimulatedClock simulated_;
  // Virtual time against the wall clock's; read by the sound thread.
  TimelineAnchor anchor_;
  // Between StartOver and GoOnPaced.
  bool racing_ = false;
  int reanchors_ = 0;
};

}  // namespace platform::clocks
