#pragma once

#include "platform/result.h"
#include "platform/sound/live_renderer.h"

namespace platform::sound {

// A sound device as the sound's own thread drives it (see LiveSoundOutput). Every call comes
// from that one thread, in the order Open, then after a successful Open any of Start and Alive,
// then Close; each may block for as long as the device or its server takes, since nothing else
// waits for that thread.
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // Opens the device to pull 48 kHz mono buffers from `renderer`, which it does not do before
  // Start. The error is the reason there is none, in the device's words.
  [[nodiscard]] virtual Result<> Open(LiveRenderer& renderer) = 0;
  virtual void Start() = 0;
  // False once the device has gone: its server ended, the card was unplugged.
  virtual bool Alive() = 0;
  virtual void Close() = 0;
};

}  // namespace platform::sound
