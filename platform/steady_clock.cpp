/*
 * Lets the simulated clock advance first, then holds the calling thread until real time has nearly
 * caught up with it.
 */
#include "platform/steady_clock.h"

#include <algorithm>
#include <thread>

#include "platform/live_clock.h"

namespace platform {
namespace {

// Caps one sleep at 10 ms, so that a stop request is noticed soon during a long wait.
constexpr int64_t kSleepSliceNs = 10'000'000;

}  // namespace

int64_t SteadyClock::WallCycles() const noexcept {
  const auto elapsed = std::chrono::steady_clock::now() - epoch_;
  return CyclesFromNanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

int64_t SteadyClock::TimelineNowCycles() const noexcept {
  return WallCycles() + offset_cycles_.load(std::memory_order_acquire);
}

void SteadyClock::HoldToWallClock() {
  for (;;) {
    // Checked before the lead is measured, so calls that need not wait see a stop too.
    if (const auto status = stop_.requested()) throw StopRequested{*status};
    const int64_t virtual_now = simulated_.NowCycles();
    const int64_t wall_as_virtual = TimelineNowCycles();
    const int64_t ahead = virtual_now - wall_as_virtual;
    // A smaller lag is left alone and made up by not sleeping. Past the limit the offset drops by
    // the lag, which makes the timeline's present equal virtual_now again.
    if (ahead < -kMaxLagCycles) {
      // Fell behind: carry on from here rather than rush through the missed time.
      offset_cycles_.store(virtual_now - WallCycles(), std::memory_order_release);
      ++reanchors_;
      return;
    }
    if (ahead < kSleepThresholdCycles) return;
    std::this_thread::sleep_for(
        std::chrono::nanoseconds(std::min(NanosecondsFromCycles(ahead), kSleepSliceNs)));
  }
}

void SteadyClock::Spend(Cost cost) {
  simulated_.Spend(cost);
  HoldToWallClock();
}

void SteadyClock::WaitUntil(int64_t cycles) {
  simulated_.WaitUntil(cycles);
  HoldToWallClock();
}

}  // namespace platform
