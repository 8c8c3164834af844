#pragma once

#include <string>
#include <vector>

#include "machine/tone_player.h"
#include "platform/sound_output.h"

namespace platform {

// The output of a build without an audio library (the page's too, whose sound is its own): it
// never opens, so the show plays in silence on its timeline.
class NoSoundOutput final : public SoundOutput {
 public:
  void Open() override { opened_ = true; }
  machine::ToneListener& listener() override { return nobody_; }
  void Jump(int64_t, std::span<const machine::ToneRecord>) override {}
  void Stop() override {}
  std::vector<std::string> Notes() const override {
    if (!opened_) return {};
    return {"no sound: this build has no sound device (built without SDL2)"};
  }
  SoundStats stats() const override { return {}; }

 private:
  class Nobody final : public machine::ToneListener {
   public:
    void OnPlay(int64_t, std::string_view) override {}
    void OnRecord(const machine::ToneRecord&) override {}
  };
  Nobody nobody_;
  bool opened_ = false;
};

}  // namespace platform
