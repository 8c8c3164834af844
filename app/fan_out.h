#pragma once

#include <string_view>
#include <vector>

#include "app/jump_listener.h"
#include "machine/tone_fan_out.h"
#include "show/show_observer.h"

namespace app {

// The tone player's fan-out is the machine's; this is the show's: one observer passing every
// event on to those a run needs.
using machine::ToneFanOut;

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

// The player's jumps, told to the trace and the sound.
class JumpFanOut : public JumpListener {
 public:
  void Add(JumpListener* listener) { listeners_.push_back(listener); }
  void OnJump(const Jump& jump) override {
    for (auto* listener : listeners_) listener->OnJump(jump);
  }

 private:
  std::vector<JumpListener*> listeners_;
};

}  // namespace app
