#pragma once

#include <cstdint>
#include <span>

#include "machine/tone_player.h"

namespace app {

// Told of each jump once its state is reached, on the show thread, before the show goes on
// from it: the trace writes its line, the sound drops the old timeline and takes `sounding`,
// the records that sound at `to_cycles` or begin after it, in queue order.
class JumpListener {
 public:
  virtual ~JumpListener() = default;
  virtual void OnJump(int64_t from_cycles, int64_t to_cycles,
                      std::span<const machine::ToneRecord> sounding) = 0;
};

}  // namespace app
