#include "platform/clocks/steady_clock.h"

#include <algorithm>

#include "platform/clocks/live_clock.h"

namespace platform::clocks {

int64_t SteadyClock::WallCycles() const noexcept {
  return CyclesFromNanoseconds(wall_.NowNs() - epoch_ns_);
}

void SteadyClock::CheckStop() {
  wall_.Breathe();
  if (const auto status = stop_.requested()) throw StopRequested{*status};
}

bool SteadyClock::WaitWhilePaused() {
  anchor_.Hold(simulated_.NowCycles());
  while (player_->paused()) {
    if (player_->command_pending()) return false;
    wall_.SleepNs(wall_.SleepSliceNs());
    CheckStop();
  }
  anchor_.MoveFrom(simulated_.NowCycles(), WallCycles());
  return true;
}

void SteadyClock::HoldToWallClock() {
  for (;;) {
    CheckStop();
    if (racing_) return;
    const int64_t virtual_now = simulated_.NowCycles();
    if (player_ != nullptr && player_->paused()) {
      if (!WaitWhilePaused()) return;
    } else if (anchor_.held()) {
      // Paused when a command came, and playing again now.
      anchor_.MoveFrom(virtual_now, WallCycles());
    }
    const int64_t ahead = virtual_now - TimelineNowCycles();
    if (ahead < -kMaxLagCycles) {
      // Fell behind: carry on from here rather than rush through the missed time.
      anchor_.MoveFrom(virtual_now, WallCycles());
      ++reanchors_;
      return;
    }
    if (ahead < kSleepThresholdCycles) return;
    // Ahead of the wall but not of the page's next frame: waking for this moment would cost
    // the page a turn and show nothing. (A frame overdue is in the past: the clock sleeps.)
    if (const std::optional<int64_t> frame_ns = wall_.NextFrameNs();
        frame_ns && virtual_now < anchor_.Now(CyclesFromNanoseconds(*frame_ns - epoch_ns_))) {
      return;
    }
    wall_.SleepNs(std::min(NanosecondsFromCycles(ahead), wall_.SleepSliceNs()));
  }
}

void SteadyClock::Spend(machine::Cost cost) {
  simulated_.Spend(cost);
  HoldToWallClock();
}

void SteadyClock::WaitUntil(int64_t cycles) {
  simulated_.WaitUntil(cycles);
  HoldToWallClock();
}

void SteadyClock::StartOver() {
  anchor_.Hold(TimelineNowCycles());
  simulated_ = machine::SimulatedClock{};
  racing_ = true;
}

void SteadyClock::GoOnPaced() {
  racing_ = false;
  if (player_ != nullptr && player_->paused()) {
    anchor_.Hold(simulated_.NowCycles());
  } else {
    anchor_.MoveFrom(simulated_.NowCycles(), WallCycles());
  }
}

}  // namespace platform::clocks
