#include "platform/clocks/live_clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>

namespace platform::clocks {
namespace {

constexpr int64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

int64_t CyclesFromNanoseconds(int64_t ns) {
  // Split to keep the product in 64 bits for runs of any length.
  const int64_t seconds = ns / kNanosecondsPerSecond;
  const int64_t rest = ns % kNanosecondsPerSecond;
  return seconds * machine::kTimerHz + rest * machine::kTimerHz / kNanosecondsPerSecond;
}

int64_t NanosecondsFromCycles(int64_t cycles) {
  const int64_t seconds = cycles / machine::kTimerHz;
  const int64_t rest = cycles % machine::kTimerHz;
  return seconds * kNanosecondsPerSecond +
         (rest * kNanosecondsPerSecond + machine::kTimerHz - 1) / machine::kTimerHz;
}

int32_t TimeOfDayHundredthsAt(int64_t cycles_since_midnight) {
  // Whole steps, shown in hundredths, the day counted in hundredths: a reading after midnight
  // is exactly a day less than it would have been, so a wait across midnight ends on time.
  const int64_t steps = cycles_since_midnight / machine::kCyclesPerTimerStep;
  return static_cast<int32_t>(steps * machine::kCyclesPerTimerStep * 100 / machine::kTimerHz %
                              machine::kHundredthsPerDay);
}

int64_t LocalCyclesSinceMidnight() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  const auto fraction = now - std::chrono::system_clock::from_time_t(seconds);
  const int64_t ns =
      (static_cast<int64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) *
          kNanosecondsPerSecond +
      std::chrono::duration_cast<std::chrono::nanoseconds>(fraction).count();
  return CyclesFromNanoseconds(std::max<int64_t>(ns, 0));
}

int64_t LiveClock::WallCycles() const noexcept {
  return CyclesFromNanoseconds(wall_.NowNs() - epoch_ns_);
}

int64_t LiveClock::TimelineNowCycles() const noexcept {
  return anchor_.Now(WallCycles());
}

void LiveClock::CheckStop() {
  wall_.Breathe();
  if (const auto status = stop_.requested()) throw StopRequested{*status};
  if (racing_ || player_ == nullptr) return;
  if (player_->paused()) {
    WaitWhilePaused();
  } else if (anchor_.held()) {
    // Paused when a command came, and playing again now.
    anchor_.MoveFrom(TimelineNowCycles(), WallCycles());
  }
}

void LiveClock::WaitWhilePaused() {
  const int64_t paused_at = TimelineNowCycles();
  anchor_.Hold(paused_at);
  while (player_->paused()) {
    // The timeline stays held for the player to act on the command.
    if (player_->command_pending()) return;
    wall_.SleepNs(wall_.SleepSliceNs());
    wall_.Breathe();
    if (const auto status = stop_.requested()) throw StopRequested{*status};
  }
  anchor_.MoveFrom(paused_at, WallCycles());
}

void LiveClock::StartOver() {
  start_cycles_since_midnight_ += TimelineNowCycles();
  last_step_read_ = -1;
  anchor_.Hold(0);
  racing_ = true;
}

void LiveClock::GoOnPaced() {
  racing_ = false;
  if (player_ != nullptr && player_->paused()) return;
  anchor_.MoveFrom(0, WallCycles());
}

void LiveClock::SleepUntil(int64_t cycles) {
  for (;;) {
    CheckStop();
    const int64_t now = TimelineNowCycles();
    if (now >= cycles) return;
    wall_.SleepNs(std::min(NanosecondsFromCycles(cycles - now), wall_.SleepSliceNs()));
  }
}

void LiveClock::Spend(machine::Cost) {
  CheckStop();
}

int32_t LiveClock::TimeOfDayHundredths() {
  CheckStop();
  int64_t since_midnight = start_cycles_since_midnight_ + TimelineNowCycles();
  int64_t step = since_midnight / machine::kCyclesPerTimerStep;
  if (step == last_step_read_) {
    // Nothing can change before the next step; sleep until it instead of spinning.
    SleepUntil((step + 1) * machine::kCyclesPerTimerStep - start_cycles_since_midnight_);
    since_midnight = start_cycles_since_midnight_ + TimelineNowCycles();
    step = since_midnight / machine::kCyclesPerTimerStep;
  }
  last_step_read_ = step;
  return TimeOfDayHundredthsAt(since_midnight);
}

void LiveClock::WaitUntil(int64_t cycles) {
  SleepUntil(cycles);
}

}  // namespace platform::clocks
