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

// The run's clock, stopping the run in the middle of a jump's race (--test-stop-in-race): with a
// signal raised on the show thread, or as q does. The race is where the player hides the
// frames and holds the sound, so the way out from there must give everything back too.
class RaceStopClock final : public platform::PlayerClock {
 public:
  RaceStopClock(platform::PlayerClock& clock, platform::StopSignal& stop, int signal_number)
      : clock_(clock), stop_(stop), signal_number_(signal_number) {}

  int64_t NowCycles() override { return clock_.NowCycles(); }
  void Spend(machine::Cost cost) override {
    clock_.Spend(cost);
    Race();
  }
  int32_t TimeOfDayHundredths() override { return clock_.TimeOfDayHundredths(); }
  void WaitUntil(int64_t cycles) override {
    clock_.WaitUntil(cycles);
    Race();
  }
  void StartOver() override {
    clock_.StartOver();
    racing_calls_ = 0;
    racing_ = true;
  }
  void GoOnPaced() override {
    racing_ = false;
    clock_.GoOnPaced();
  }

 private:
  // Well into the race: past SetTextMode and the first act's opening, short of any target.
  static constexpr long long kCallsIntoRace = 5000;

  void Race() {
    if (!racing_ || ++racing_calls_ != kCallsIntoRace) return;
    if (signal_number_ > 0) {
      std::raise(signal_number_);
    } else {
      stop_.Request(0);
    }
  }

  platform::PlayerClock& clock_;
  platform::StopSignal& stop_;
  int signal_number_ = 0;
  bool racing_ = false;
  long long racing_calls_ = 0;
};

}  // namespace app
