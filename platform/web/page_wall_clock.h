#pragma once

#include <cstdint>

#include "platform/clocks/wall_clock.h"

namespace platform::web {

// How the program has shared the page's one thread, for diagnostics and the page's tests.
struct YieldStats {
  uint64_t yields = 0;
  // The longest stretch of computing between two yields.
  int64_t longest_compute_ns = 0;
};

// The page's monotonic clock (performance.now) and turns of the page's event loop. The show
// runs on the page's only thread, so everything it does between two turns freezes the page:
// Breathe hands the page a turn once kComputeSliceNs of computing have passed, and every sleep
// is a turn as well. Breathe is called hundreds of thousands of times a second in the busiest
// acts, so it counts calls and reads the clock only every `stride` calls, the stride set from
// the last stretch so that the clock is read about every kCheckEveryNs.
class PageWallClock final : public clocks::WallClock {
 public:
  // A frame of a 60 Hz display is 16.7 ms; half of it leaves the page time to draw every frame.
  static constexpr int64_t kComputeSliceNs = 8'000'000;
  static constexpr int64_t kCheckEveryNs = 1'000'000;
  // Reading performance.now costs about 0.27 us in headless Chromium (2 million reads), and the
  // clocks read it on every pump call anyway; one more read every 64 calls costs little. The
  // bound matters when the calls slow down at once: act 2 draws 3,920 cells between two calls,
  // and 64 of those steps are still only a few milliseconds.
  static constexpr int kMaxStride = 64;

  PageWallClock();

  int64_t NowNs() const noexcept override;
  void SleepNs(int64_t ns) override;
  void Breathe() override {
    if (--calls_until_check_ > 0) return;
    Check();
  }

  // The page drew a frame (or found nothing new to draw) at its refresh, now.
  void FrameDrawn();
  // The last refresh and the shortest recent interval between two; none before the second.
  std::optional<int64_t> NextFrameNs() const noexcept override;

  // A sleep lasts its whole length, or less when Wake ends it: the page wakes the program
  // whenever it posts a pause, a command or a stop, so a sleep need not end every 10 ms to look
  // for them. Each wake-up is a turn of the page (about 0.4 ms of its thread in Chromium, where
  // the show's steps and its slices made 125 of them a second); what bounds the slice now is
  // only a wake that the page failed to give.
  int64_t SleepSliceNs() const noexcept override { return 100'000'000; }
  // Ends a sleep under way at the page's next turn.
  void Wake() const;

  YieldStats stats() const { return stats_; }

 private:
  // A sleep ends after its time, or once the page's next frame is drawn if that comes first.
  enum class WakeAt : uint8_t { Time, NextFrame };

  void Check();
  void Yield(double ms, WakeAt wake);

  // Refreshes come 4.2 ms (240 Hz) to 33 ms (30 Hz) apart; a longer gap is a late frame.
  static constexpr int64_t kShortestRefreshNs = 4'000'000;
  static constexpr int64_t kLongestRefreshNs = 34'000'000;

  int64_t last_frame_ns_ = 0;
  int64_t refresh_ns_ = 0;
  int calls_until_check_ = 1;
  int stride_ = 1;
  int64_t last_check_ns_ = 0;
  int64_t slice_start_ns_ = 0;
  YieldStats stats_;
};

}  // namespace platform::web
