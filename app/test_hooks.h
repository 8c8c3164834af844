#pragma once

#include <csignal>
#include <string>

#include "app/options.h"
#include "machine/fatal_error.h"
#include "platform/player_clock.h"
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

// Stops the run in the middle of a jump's race (--test-stop-in-race): with a signal raised on
// the show thread, or as q does. The race is where the player hides the frames and holds the
// sound, so the way out from there must give everything back too.
class RaceStop final : public platform::ClockHook {
 public:
  RaceStop(platform::StopSignal& stop, int signal_number)
      : stop_(stop), signal_number_(signal_number) {}

  void AfterTimePasses(int64_t) override {
    if (!racing_ || ++racing_calls_ != kCallsIntoRace) return;
    if (signal_number_ > 0) {
      std::raise(signal_number_);
    } else {
      stop_.Request(0);
    }
  }
  void OnStartOver() override {
    racing_calls_ = 0;
    racing_ = true;
  }
  void OnGoOnPaced() override { racing_ = false; }

 private:
  // Well into the race: past SetTextMode and the first act's opening, short of any target.
  static constexpr long long kCallsIntoRace = 5000;

  platform::StopSignal& stop_;
  int signal_number_ = 0;
  bool racing_ = false;
  long long racing_calls_ = 0;
};

}  // namespace app
