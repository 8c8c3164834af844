#pragma once

#include "machine/clock.h"

namespace platform {

// A clock the player can start over for a jump. A jump runs the show again from the program's
// start, without output, to the state it jumps to, then goes on from there: between StartOver
// and GoOnPaced the clock runs as fast as the computer allows (the simulated machine's costs
// are still charged, so the show computes exactly the states it would have paced) and the
// timeline the sound plays holds where it stood. Show thread only.
class PlayerClock : public machine::Clock {
 public:
  // Virtual time back to 0, racing until GoOnPaced.
  virtual void StartOver() = 0;
  // The jump's state is reached: from NowCycles() on the clock is held to real time again,
  // anchored afresh (no racing to catch up, no wait for lost time).
  virtual void GoOnPaced() = 0;
};

}  // namespace platform
