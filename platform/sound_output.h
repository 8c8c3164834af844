#pragma once

#include <cstdint>
#include <span>

#include "machine/tone_player.h"
#include "platform/result.h"

namespace platform {

// The live sound of a run: every record the tone player queues goes to the output, which plays
// the timeline a fixed latency behind the clock. The show never waits for it; an output that
// fails or stops leaves the show's timeline as it is. Implementations: SDL's audio
// (sound/sdl_sound_output.h) and none (sound/no_sound_output.h, for a build without SDL).
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  // Starts the output; the error says why there is none, and the show then plays in silence.
  [[nodiscard]] virtual Result<> Open() = 0;
  // The tone player's listener for this output.
  virtual machine::ToneListener& listener() = 0;
  // The player jumped to `to_cycles` on the timeline (held meanwhile): what was queued before
  // never sounds, and `sounding`, the records that sound at that instant or begin after it,
  // play from there.
  virtual void Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding) = 0;
  // The end of the show: waiting records are dropped and the sound stops with a short fade.
  virtual void Stop() = 0;
};

}  // namespace platform
