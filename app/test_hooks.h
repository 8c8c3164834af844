#pragma once

#include <csignal>
#include <string>

#include "app/options.h"
#include "machine/fatal_error.h"
#include "platform/stop_signal.h"
#include "show/show_observer.h"

namespace app {

// Makes a run end early or fail on purpose, for the end-to-end tests: the show itself never
// knows. It throws from the observer calls, which the show makes on its own thread.
class TestHooksObserver : public show::ShowObserver {
 public:
  explicit TestHooksObserver(const TestHooks& hooks) : hooks_(hooks) {}

  void OnMilestone(int act, show::Milestone milestone, uint64_t) override {
    if (milestone == show::Milestone::FadeEnd && hooks_.last_act && act >= *hooks_.last_act) {
      throw platform::StopRequested{0};
    }
  }
  void OnPump() override {
    ++pumps_;
    if (hooks_.fatal_at_pump && pumps_ == *hooks_.fatal_at_pump) {
      throw machine::FatalError(machine::kIllegalFunctionCall,
                                "test hook at pump call " + std::to_string(pumps_));
    }
    if (hooks_.crash_at_pump && pumps_ == *hooks_.crash_at_pump) std::raise(hooks_.crash_signal);
  }

 private:
  TestHooks hooks_;
  long long pumps_ = 0;
};

}  // namespace app
