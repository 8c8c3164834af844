#pragma once

#include <cstdint>

#include "machine/tone_player.h"
#include "platform/result.h"
#include "platform/sound/live_renderer.h"
#include "platform/sound/record_feed.h"
#include "platform/sound_output.h"
#include "platform/timeline_source.h"

namespace platform::sound {

// Live sound through SDL2's audio: the default output at 48 kHz, 32-bit float, mono, pulling
// buffers of 1,024 frames (21.3 ms) from a LiveRenderer on SDL's own thread. The player's
// records reach that thread through the feed's ring.
class SdlSoundOutput final : public SoundOutput {
 public:
  static constexpr int kBufferFrames = 1'024;

  explicit SdlSoundOutput(const TimelineSource& timeline) : renderer_(timeline, feed_) {}
  ~SdlSoundOutput() override { Stop(); }
  SdlSoundOutput(const SdlSoundOutput&) = delete;
  SdlSoundOutput& operator=(const SdlSoundOutput&) = delete;

  // Opens the default device and starts it; "no sound device: ..." when there is none.
  [[nodiscard]] Result<> Open() override;
  machine::ToneListener& listener() override { return feed_; }
  void Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding) override {
    feed_.Jump(to_cycles, sounding);
  }
  // Fades out what sounds and closes the device. The program waits here, once, at its end: at
  // most about 0.15 s, for the fade to be rendered and played.
  void Stop() override;

  bool is_open() const { return device_id_ != 0; }
  LiveStats stats() const { return renderer_.stats(); }
  uint64_t dropped_records() const { return feed_.dropped(); }

 private:
  RecordFeed feed_;
  LiveRenderer renderer_;
  uint32_t device_id_ = 0;
};

}  // namespace platform::sound
