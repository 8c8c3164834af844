#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "machine/tone_player.h"

namespace platform {

// What the live sound did, for --stats.
struct SoundStats {
  // The device joined the show and played.
  bool played = false;
  uint64_t buffers = 0;
  // Buffers the device asked for so late that it had run dry (see LiveStats).
  uint64_t underruns = 0;
  // Jumps back onto the timeline after a stall.
  uint64_t resyncs = 0;
  // The largest distance between where the device played and where the timeline said.
  double largest_error_ms = 0.0;
  // The rate of the last buffer against the nominal one.
  int64_t rate_correction_ppm = 0;
  // Records that found the way to the device full (a device that stopped pulling).
  uint64_t dropped_records = 0;
};

// The live sound of a run: every record the tone player queues goes to the output, which plays
// the timeline a fixed latency behind the clock. The show never waits for it: the device is
// opened and closed beside the show, within bounds, and an output that fails, stops or freezes
// leaves the show's timeline as it is. Implementations: a device on a thread of its own
// (sound/live_sound_output.h, with SDL's audio) and none (no_sound_output.h, for a build
// without SDL).
class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  // The show starts: the device opens beside it and returns at once. The sound joins the
  // timeline at its present when the device is ready, or not at all when that takes too long;
  // a device that goes away mid-show is tried again and joins the timeline where it stands.
  virtual void Open() = 0;
  // The tone player's listener for this output; it may hear records before the device is ready.
  virtual machine::ToneListener& listener() = 0;
  // The player jumped to `to_cycles` on the timeline (held meanwhile): what was queued before
  // never sounds, and `sounding`, the records that sound at that instant or begin after it,
  // play from there.
  virtual void Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding) = 0;
  // The end of the show: waiting records are dropped, the sound stops with a short fade and the
  // device closes. Returns within a bound, closed or not; nothing waits for the device after it.
  virtual void Stop() = 0;
  // What the user is told once the display is given back, one line each, without the program's
  // name: why there was no sound, or when it stopped. Complete once Stop has returned.
  virtual std::vector<std::string> Notes() const = 0;
  virtual SoundStats stats() const = 0;
};

}  // namespace platform
