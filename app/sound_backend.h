#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/timeline_source.h"
#include "platform/tone_player.h"

namespace app {

// The live sound of a run: the player's records go to the device, which plays the timeline a
// fixed latency behind the clock.
class SoundBackend {
 public:
  virtual ~SoundBackend() = default;
  // Starts the device; the reason when there is none.
  virtual std::optional<std::string> Open() = 0;
  virtual platform::ToneListener& listener() = 0;
  // Drops what waits and stops with a short fade.
  virtual void Stop() = 0;
};

}  // namespace app
