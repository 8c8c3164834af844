#include "platform/sound/sound_device.h"

namespace platform::sound {

// This build has no audio library: the show always plays in silence.
std::optional<std::string> SoundDevice::Open() {
  return std::string("no sound device: built without SDL2");
}

void SoundDevice::Close() {}

}  // namespace platform::sound
