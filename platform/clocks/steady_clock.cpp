#include "platform/clocks/steady_clock.h"

#include <algorithm>

#include "platform/clocks/live_clock.h"

namespace platform::clocks {
namespace {

constexpr int64_t kSleepSliceNs = 10'000'000;

}  // namespace

int64_t SteadyClock::WallCycles() const noexcept {
  return CyclesFromNanoseconds(wall_.NowNs() - epoch_ns_);
}

int64_t SteadyClock::TimelineNowCycles() const noexcept {
  return WallCycles() + offset_cycles_.load(std::memory_order_acquire);
}

void SteadyClock::HoldToWallClock() {
  for (;;) {
    wall_.Breathe();
    if (const auto status = stop_.requested()) throw StopRequested{*status};
    const int64_t virtual_now = simulated_.NowCycles();
    const int64_t wall_as_virtual = TimelineNowCycles();
    const int64_t ahead = virtual_now - wall_as_virtual;
    if (ahead < -kMaxLagCycles) {
      // Fell behind: carry on from here rather than rush through the missed time.
      offset_cycles_.store(virtual_now - WallCycles(), std::memory_order_release);
      ++reanchors_;
      return;
    }
    if (ahead < kSleepThresholdCycles) return;
    wall_.SleepNs(std::min(NanosecondsFromCycles(ahead), kSleepSliceNs));
  }
}

void SteadyClock::Spend(machine::Cost cost) {
  simulated_.Spend(cost);
  HoldToWallClock();
}

void SteadyClock::WaitUntil(int64_t cycles) {
  simulated_.WaitUntil(cycles);
  HoldToWallClock();
}

}  // namespace platform::clocks
