/*
 * Reads the monotonic std::chrono::steady_clock in nanoseconds, which changes to the system time
 * do not move, and sleeps the calling thread.
 */
#include "platform/clocks/wall_clock.h"

#include <chrono>
#include <thread>

namespace platform::clocks {

int64_t SystemWallClock::NowNs() const noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SystemWallClock::SleepNs(int64_t ns) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

}  // namespace platform::clocks
