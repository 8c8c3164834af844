#pragma once

#include "machine/tone_player.h"
#include "platform/result.h"
#include "platform/sound_output.h"

namespace platform::sound {

// The output of a build without an audio library: it never opens, so the show plays in
// silence on its timeline.
class NoSoundOutput final : public SoundOutput {
 public:
  [[nodiscard]] Result<> Open() override { return Error{"no sound device: built without SDL2"}; }
  machine::ToneListener& listener() override { return nobody_; }
  void Jump(int64_t, std::span<const machine::ToneRecord>) override {}
  void Stop() override {}

 private:
  class Nobody final : public machine::ToneListener {
   public:
    void OnPlay(int64_t, std::string_view) override {}
    void OnRecord(const machine::ToneRecord&) override {}
  };
  Nobody nobody_;
};

}  // namespace platform::sound
