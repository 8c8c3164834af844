#pragma once

#include <cstdint>

#include "machine/clock.h"
#include "platform/clocks/wall_clock.h"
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
class LiveClock : public machine::Clock, public TimelineSource {
 public:
  LiveClock(const StopSignal& stop, WallClock& wall)
      : LiveClock(stop, wall, LocalCyclesSinceMidnight()) {}
  LiveClock(const StopSignal& stop, WallClock& wall, int64_t start_cycles_since_midnight)
      : stop_(stop),
        wall_(wall),
        epoch_ns_(wall.NowNs()),
        start_cycles_since_midnight_(start_cycles_since_midnight) {}

  int64_t NowCycles() override { return TimelineNowCycles(); }
  void Spend(machine::Cost cost) override;
  int32_t TimeOfDayHundredths() override;
  void WaitUntil(int64_t cycles) override;
  int64_t TimelineNowCycles() const noexcept override;

 private:
  void CheckStop();
  // Sleeps until `cycles`, in short slices so that a stop is seen promptly.
  void SleepUntil(int64_t cycles);

  const StopSignal& stop_;
  WallClock& wall_;
  int64_t epoch_ns_ = 0;
  int64_t start_cycles_since_midnight_ = 0;
  int64_t last_step_read_ = -1;
};

}  // namespace platform::clocks
