#pragma once

#include <string_view>
#include <vector>

#include "machine/tone_player.h"

namespace machine {

// One listener for the tone player that passes every call on to those a run needs: the trace,
// the sound feed, the recording, the statistics.
class ToneFanOut : public ToneListener {
 public:
  void Add(ToneListener* listener) { listeners_.push_back(listener); }
  bool empty() const { return listeners_.empty(); }
  void OnPlay(int64_t now_cycles, std::string_view music) override {
    for (auto* listener : listeners_) listener->OnPlay(now_cycles, music);
  }
  void OnRecord(const ToneRecord& record) override {
    for (auto* listener : listeners_) listener->OnRecord(record);
  }

 private:
  std::vector<ToneListener*> listeners_;
};

}  // namespace machine
