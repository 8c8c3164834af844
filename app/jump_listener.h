#pragma once

#include <cstdint>
#include <span>

#include "machine/tone_player.h"

namespace app {

// A jump whose state has been reached: from the instant the command came to the state's
// instant, in the act playing there, with the records that sound at that instant or begin after
// it, in queue order.
struct Jump {
  int64_t from_cycles = 0;
  int64_t to_cycles = 0;
  int act = 1;
  std::span<const machine::ToneRecord> sounding;
};

// Told of each jump once its state is reached, on the show thread, before the show goes on
// from it: the trace writes its line, the sound drops the old timeline and takes the sounding
// records, the statistics count on in the act jumped to.
class JumpListener {
 public:
  virtual ~JumpListener() = default;
  virtual void OnJump(const Jump& jump) = 0;
};

}  // namespace app
