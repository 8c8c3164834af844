#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/sound/live_renderer.h"
#include "platform/sound/record_feed.h"
#include "platform/timeline_source.h"

namespace platform::sound {

// The default audio output, 48 kHz, 32-bit float, mono, pulling buffers of 1,024 frames
// (21.3 ms) from a LiveRenderer on the device's own thread. Built on SDL2's audio subsystem;
// a build without SDL2 has a device that never opens.
class SoundDevice {
 public:
  static constexpr int kBufferFrames = 1'024;

  explicit SoundDevice(LiveRenderer& renderer) : renderer_(renderer) {}
  ~SoundDevice() { Close(); }
  SoundDevice(const SoundDevice&) = delete;
  SoundDevice& operator=(const SoundDevice&) = delete;

  // Opens the output and starts it. Returns the reason when there is no sound ("no sound
  // device: ..."), and the show then plays on in silence.
  std::optional<std::string> Open();
  // Fades out what sounds and closes the device. The program waits here, once, at its end: at
  // most about 0.15 s, for the fade to be rendered and played.
  void Close();
  bool is_open() const { return device_id_ != 0; }

 private:
  LiveRenderer& renderer_;
  uint32_t device_id_ = 0;
};

// Live sound as the program uses it: the feed for the player, the renderer and the device.
//   LiveSound sound(timeline);
//   if (auto why = sound.Open()) print *why;   // and play on in silence
//   else player.SetListener(&sound.listener());
//   ... the show ...
//   sound.Stop();
class LiveSound {
 public:
  explicit LiveSound(const TimelineSource& timeline)
      : renderer_(timeline, feed_.ring()), device_(renderer_) {}

  std::optional<std::string> Open() { return device_.Open(); }
  // The player's listener: every record queued goes to the device's callback.
  ToneListener& listener() { return feed_; }
  // The end of the show: waiting records are dropped and the sound stops with a short fade.
  void Stop() { device_.Close(); }

  LiveStats stats() const { return renderer_.stats(); }
  uint64_t dropped_records() const { return feed_.dropped(); }

 private:
  RecordFeed feed_;
  LiveRenderer renderer_;
  SoundDevice device_;
};

}  // namespace platform::sound
