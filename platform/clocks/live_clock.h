#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "platform/clocks/timeline_anchor.h"
#include "platform/clocks/wall_clock.h"
#include "platform/player_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "platform/timeline_source.h"

namespace platform::clocks {

// Cycles of the timer in a span of steady-clock time.
int64_t CyclesFromNanoseconds(int64_t ns);
int64_t NanosecondsFromCycles(int64_t cycles);

// The time of day as the PC showed it: whole timer steps of about 55 ms since midnight, in
// hundredths of a second. `cycles_since_midnight` may run past one day; the reading wraps to 0.
int32_t TimeOfDayHundredthsAt(int64_t cycles_since_midnight);

// Local time since midnight, now, in timer cycles.
int64_t LocalCyclesSinceMidnight();

// Real time. "Now" is steady-clock time since construction in timer cycles; the time of day is
// anchored once to the local time and then advances with the steady clock, so an adjustment of
// the system clock never stalls or cuts a wait. Reading the time of day again within the same
// timer step sleeps until the next step: a wait that spins on the clock ends at the same reading
// without burning a core. Every call checks the stop signal and throws StopRequested.
//
// With a player: while paused the clock sleeps in the call it is in and the paused time is left
// out of "now" and of the time of day. A start-over begins a new run: now is 0 again and stands
// there until GoOnPaced (a live run has no state to race to); the time of day runs on.
class LiveClock : public PlayerClock, public TimelineSource {
 public:
  LiveClock(const StopSignal& stop, WallClock& wall)
      : LiveClock(stop, wall, LocalCyclesSinceMidnight()) {}
  LiveClock(const StopSignal& stop, WallClock& wall, const PlayerControl& player)
      : LiveClock(stop, wall, LocalCyclesSinceMidnight(), &player) {}
  LiveClock(const StopSignal& stop, WallClock& wall, int64_t start_cycles_since_midnight,
            const PlayerControl* player = nullptr)
      : stop_(stop),
        wall_(wall),
        player_(player),
        epoch_ns_(wall.NowNs()),
        start_cycles_since_midnight_(start_cycles_since_midnight) {}

  int64_t NowCycles() override { return TimelineNowCycles(); }
  void Spend(machine::Cost cost) override;
  int32_t TimeOfDayHundredths() override;
  void WaitUntil(int64_t cycles) override;
  void StartOver() override;
  void GoOnPaced() override;
  int64_t TimelineNowCycles() const noexcept override;
  bool TimelineHeld() const noexcept override { return anchor_.held(); }
  int64_t RunningCycles() const noexcept override { return WallCycles(); }

 private:
  int64_t WallCycles() const noexcept;
  void CheckStop();
  void WaitWhilePaused();
  // Sleeps until `cycles`, in short slices so that a stop is seen promptly.
  void SleepUntil(int64_t cycles);

  const StopSignal& stop_;
  WallClock& wall_;
  const PlayerControl* player_ = nullptr;
  int64_t epoch_ns_ = 0;
  int64_t start_cycles_since_midnight_ = 0;
  int64_t last_step_read_ = -1;
  // The wall clock less the paused time; read by the sound thread.
  TimelineAnchor anchor_;
  // Between StartOver and GoOnPaced.
  bool racing_ = false;
};

}  // namespace platform::clocks
