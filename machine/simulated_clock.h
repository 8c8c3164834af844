#pragma once

#include <cstdint>

#include "machine/clock.h"

namespace machine {

// Virtual time that advances only by fixed costs: 64 cycles a clock read, one tone tick a pump
// call. Every run on every computer therefore sees the same times.
class SimulatedClock : public Clock {
 public:
  static constexpr int64_t kClockReadCycles = 64;
  static constexpr int64_t kPumpCallCycles = kCyclesPerToneTick;
  // The simulated day starts at this timer step after midnight (about 12:00).
  static constexpr int64_t kFirstTimerStep = 786'432;

  int64_t NowCycles() override { return now_cycles_; }
  void Spend(Cost cost) override {
    now_cycles_ += cost == Cost::PumpCall ? kPumpCallCycles : kClockReadCycles;
  }
  int32_t TimeOfDayHundredths() override { return HundredthsAt(now_cycles_); }
  void WaitUntil(int64_t cycles) override {
    if (cycles > now_cycles_) now_cycles_ = cycles;
  }

  // The time of day moves in whole timer steps of about 55 ms, as the PC's did.
  static constexpr int32_t HundredthsAt(int64_t cycles) {
    const int64_t steps = kFirstTimerStep + cycles / kCyclesPerTimerStep;
    return static_cast<int32_t>(steps * kCyclesPerTimerStep * 100 / kTimerHz % kHundredthsPerDay);
  }

 private:
  int64_t now_cycles_ = 0;
};

}  // namespace machine
