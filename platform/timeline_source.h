#pragma once

#include <cstdint>

namespace platform {

// The tone timeline's "now" as any thread may read it, the sound callback included: cycles of
// the 1,193,182 Hz timer on the same count the tone player's records use. Implementations are
// thread-safe and never block.
class TimelineSource {
 public:
  virtual ~TimelineSource() = default;
  virtual int64_t TimelineNowCycles() const noexcept = 0;
  // True while the timeline stands still for the player (a pause, a jump under way): the sound
  // falls silent and picks up where it stood once the timeline moves again.
  virtual bool TimelineHeld() const noexcept { return false; }
  // The same count as a clock that never stands or jumps: real time in timer cycles from any
  // origin. The sound callback keeps the device's timing on it across pauses and jumps, where
  // the timeline itself says nothing about when a buffer was asked for.
  virtual int64_t RunningCycles() const noexcept { return TimelineNowCycles(); }
};

}  // namespace platform
