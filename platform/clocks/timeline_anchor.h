#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace platform::clocks {

// A clock's timeline as other threads read it (the sound callback, the page): the wall clock's
// cycles plus an offset while it moves, one fixed value while it is held. The show thread alone
// changes it. The offset is stored before the hold is let go, so a reader that sees the
// timeline moving again sees the new offset with it.
class TimelineAnchor {
 public:
  int64_t Now(int64_t wall_cycles) const noexcept {
    const int64_t held = held_cycles_.load(std::memory_order_acquire);
    if (held != kMoving) return held;
    return wall_cycles + offset_cycles_.load(std::memory_order_acquire);
  }
  bool held() const noexcept { return held_cycles_.load(std::memory_order_acquire) != kMoving; }

  // Show thread. The timeline stands at `at_cycles` until MoveFrom.
  void Hold(int64_t at_cycles) noexcept {
    held_cycles_.store(at_cycles, std::memory_order_release);
  }
  // Show thread. The timeline moves on from `at_cycles` at `wall_cycles`, held or not before.
  void MoveFrom(int64_t at_cycles, int64_t wall_cycles) noexcept {
    offset_cycles_.store(at_cycles - wall_cycles, std::memory_order_release);
    held_cycles_.store(kMoving, std::memory_order_release);
  }

 private:
  static constexpr int64_t kMoving = std::numeric_limits<int64_t>::min();

  std::atomic<int64_t> offset_cycles_ = 0;
  std::atomic<int64_t> held_cycles_ = kMoving;
};

}  // namespace platform::clocks
