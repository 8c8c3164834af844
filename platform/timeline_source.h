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
};

}  // namespace platform
