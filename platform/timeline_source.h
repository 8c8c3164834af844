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
};

}  // namespace platform
