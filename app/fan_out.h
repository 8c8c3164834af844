#pragma once

#include <string_view>
#include <vector>

#include "platform/tone_player.h"
#include "show/show_observer.h"

namespace app {

// One listener for the tone player and one observer for the show that pass every event on to
// those a run needs (the trace, the sound feed, the recording, the statistics).
class ToneFanOut : public platform::ToneListener {
 public:
  void Add(platform::ToneListener* listener) { listeners_.push_back(listener); }
  bool empty() const { return listeners_.empty(); }
  void OnPlay(int64_t now_cycles, std::string_view music) override {
    for (auto* listener : listeners_) listener->OnPlay(now_cycles, music);
  }
  void OnRecord(const platform::ToneRecord& record) override {
    for (auto* listener : listeners_) listener->OnRecord(record);
  }

 private:
  std::vector<platform::ToneListener*> listeners_;
};

class ShowFanOut : public show::ShowObserver {
 public:
  void Add(show::ShowObserver* observer) { observers_.push_back(observer); }
  bool empty() const { return observers_.empty(); }
  void OnMilestone(int act, show::Milestone milestone, uint64_t draws) override {
    for (auto* observer : observers_) observer->OnMilestone(act, milestone, draws);
  }
  void OnPump() override {
    for (auto* observer : observers_) observer->OnPump();
  }
  void OnStep() override {
    for (auto* observer : observers_) observer->OnStep();
  }

 private:
  std::vector<show::ShowObserver*> observers_;
};

}  // namespace app
