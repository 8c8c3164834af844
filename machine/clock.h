#pragma once

#include <cstdint>

namespace machine {

// Time is counted in cycles of the PC's 1,193,182 Hz timer input clock.
inline constexpr int64_t kTimerHz = 1'193'182;
inline constexpr int64_t kCyclesPerToneTick = 2'048;
inline constexpr int64_t kCyclesPerTimerStep = 65'536;
inline constexpr int32_t kHundredthsPerDay = 8'640'000;

// What an operation costs on a machine whose time is charged per operation. A live clock lets
// real time pass instead and charges nothing.
enum class Cost { ClockRead, PumpCall };

// The one source of time for the show and the tone player. Live backends read a monotonic
// clock; the simulated machine advances a counter by fixed costs. Called on the show thread only.
class Clock {
 public:
  virtual ~Clock() = default;

  // Cycles since the program started.
  virtual int64_t NowCycles() = 0;
  // Lets the machine spend the time an operation takes.
  virtual void Spend(Cost cost) = 0;
  // The time of day at NowCycles(), in hundredths of a second since midnight.
  virtual int32_t TimeOfDayHundredths() = 0;
  // Returns once NowCycles() >= cycles.
  virtual void WaitUntil(int64_t cycles) = 0;
};

}  // namespace machine
