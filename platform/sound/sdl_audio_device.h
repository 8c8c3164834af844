#pragma once

#include <cstdint>

#include "platform/result.h"
#include "platform/sound/audio_device.h"
#include "platform/sound/live_renderer.h"

namespace platform::sound {

// SDL2's audio: the default output at 48 kHz, 32-bit float, mono, pulling buffers of 1,024
// frames (21.3 ms) from the renderer on SDL's own thread. Through a sound server (PulseAudio,
// PipeWire) opening waits for the server's answer, and closing joins SDL's thread, which waits
// on the server: both may block for as long as the server takes, 30 s for a frozen one.
class SdlAudioDevice final : public AudioDevice {
 public:
  static constexpr int kBufferFrames = 1'024;

  // Made on the program's thread before any SDL thread runs: asks SDL to leave the signals to
  // the program.
  SdlAudioDevice();

  [[nodiscard]] Result<> Open(LiveRenderer& renderer) override;
  void Start() override;
  bool Alive() override;
  void Close() override;

 private:
  uint32_t device_id_ = 0;
};

}  // namespace platform::sound
