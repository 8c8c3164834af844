#pragma once

#include <cstdint>
#include <vector>

#include "machine/clock.h"

namespace platform {

// A clock the player can start over for a jump. A jump runs the show again from the program's
// start, without output, to the state it jumps to, then goes on from there: between StartOver
// and GoOnPaced the clock runs as fast as the computer allows (the simulated machine's costs
// are still charged, so the show computes exactly the states it would have paced) and the
// timeline the sound plays holds where it stood. Show thread only.
class PlayerClock : public machine::Clock {
 public:
  // Virtual time back to 0, racing until GoOnPaced.
  virtual void StartOver() = 0;
  // The jump's state is reached: from NowCycles() on the clock is held to real time again,
  // anchored afresh (no racing to catch up, no wait for lost time).
  virtual void GoOnPaced() = 0;
};

// What a run does each time the show's time has passed: the player takes its commands, a
// recording its video frames, a headless run its stop. A hook may throw to unwind the show (a
// stop, a jump); the hooks after it are not run then. Show thread only.
class ClockHook {
 public:
  virtual ~ClockHook() = default;
  // After a call that let time pass (Spend, WaitUntil), with the clock's time after it.
  virtual void AfterTimePasses(int64_t now_cycles) = 0;
  // After the clock started over, and before it goes on paced.
  virtual void OnStartOver() {}
  virtual void OnGoOnPaced() {}
};

// A clock with hooks: the clock it is given, and after each call that lets time pass, each
// hook in the order added. The one way a run acts from inside the show's clock calls.
class HookedClock final : public PlayerClock {
 public:
  explicit HookedClock(PlayerClock& clock) : clock_(clock) {}
  HookedClock(const HookedClock&) = delete;
  HookedClock& operator=(const HookedClock&) = delete;

  // `hook` must outlive the clock's use.
  void Add(ClockHook& hook) { hooks_.push_back(&hook); }

  int64_t NowCycles() override { return clock_.NowCycles(); }
  void Spend(machine::Cost cost) override {
    clock_.Spend(cost);
    AfterTimePasses();
  }
  int32_t TimeOfDayHundredths() override { return clock_.TimeOfDayHundredths(); }
  void WaitUntil(int64_t cycles) override {
    clock_.WaitUntil(cycles);
    AfterTimePasses();
  }
  void StartOver() override {
    clock_.StartOver();
    for (ClockHook* hook : hooks_) hook->OnStartOver();
  }
  void GoOnPaced() override {
    for (ClockHook* hook : hooks_) hook->OnGoOnPaced();
    clock_.GoOnPaced();
  }

 private:
  void AfterTimePasses() {
    if (hooks_.empty()) return;
    const int64_t now = clock_.NowCycles();
    for (ClockHook* hook : hooks_) hook->AfterTimePasses(now);
  }

  PlayerClock& clock_;
  std::vector<ClockHook*> hooks_;
};

}  // namespace platform
