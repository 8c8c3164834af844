// The wall clock on Windows: the high-resolution performance counter, and sleeps on a
// high-resolution waitable timer. A plain Sleep rounds up to the system's timer tick, 15.6 ms
// unless some program asked for less, which would let a 16.7 ms frame slip to 31 ms; where the
// high-resolution timer is missing (before Windows 10 1803) the tick is asked down to 1 ms
// instead for as long as the program runs.
#include <windows.h>

#include <mmsystem.h>

#include "platform/clocks/wall_clock.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace platform::clocks {
namespace {

int64_t CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// One timer per sleeping thread, closed with it.
class SleepTimer {
 public:
  SleepTimer()
      : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                       TIMER_ALL_ACCESS)) {
    if (handle_ == nullptr) {
      static const bool asked_fine_tick = timeBeginPeriod(1) == TIMERR_NOERROR;
      static_cast<void>(asked_fine_tick);
      handle_ = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }
  }
  ~SleepTimer() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  SleepTimer(const SleepTimer&) = delete;
  SleepTimer& operator=(const SleepTimer&) = delete;

  void Sleep100Ns(int64_t units) {
    LARGE_INTEGER due{};
    due.QuadPart = -units;  // negative: relative
    if (handle_ != nullptr && SetWaitableTimer(handle_, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(handle_, INFINITE);
    } else {
      ::Sleep(static_cast<DWORD>((units + 9'999) / 10'000));
    }
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace

int64_t SystemWallClock::NowNs() const noexcept {
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  // Split to keep the product in 64 bits.
  const int64_t seconds = counter.QuadPart / frequency;
  const int64_t rest = counter.QuadPart % frequency;
  return seconds * 1'000'000'000 + rest * 1'000'000'000 / frequency;
}

void SystemWallClock::SleepNs(int64_t ns) {
  if (ns <= 0) return;
  thread_local SleepTimer timer;
  timer.Sleep100Ns((ns + 99) / 100);
}

}  // namespace platform::clocks
