#include "platform/web/page_wall_clock.h"

#include <emscripten.h>

#include <algorithm>
#include <cmath>

#include "platform/web/page_host.h"

namespace platform::web {

PageWallClock::PageWallClock() : last_check_ns_(NowNs()), slice_start_ns_(last_check_ns_) {}

int64_t PageWallClock::NowNs() const noexcept {
  return std::llround(emscripten_get_now() * 1e6);
}

void PageWallClock::SleepNs(int64_t ns) {
  ns = std::max<int64_t>(ns, 0);
  // A sleep that would end before the frame after the next one ends when the next one has been
  // drawn instead, in the same turn of the page: what the show does from then on is first seen
  // at the frame after it either way, and the page is spared a turn of its own for it.
  const std::optional<int64_t> next_frame_ns = NextFrameNs();
  const WakeAt wake = next_frame_ns && NowNs() + ns < *next_frame_ns + refresh_ns_
                          ? WakeAt::NextFrame
                          : WakeAt::Time;
  Yield(static_cast<double>(ns) / 1e6, wake);
}

void PageWallClock::FrameDrawn() {
  const int64_t now = NowNs();
  const int64_t gap = now - last_frame_ns_;
  if (last_frame_ns_ != 0 && gap >= kShortestRefreshNs && gap <= kLongestRefreshNs) {
    // The shortest gap is the refresh; it creeps up again (1/16 of the difference a frame) so
    // that a display that slows down (a 120 Hz one on battery) is followed within a second.
    refresh_ns_ =
        refresh_ns_ == 0 || gap < refresh_ns_ ? gap : refresh_ns_ + (gap - refresh_ns_) / 16;
  }
  last_frame_ns_ = now;
}

std::optional<int64_t> PageWallClock::NextFrameNs() const noexcept {
  if (refresh_ns_ == 0) return std::nullopt;
  return last_frame_ns_ + refresh_ns_;
}

void PageWallClock::Wake() const {
  web_host_wake();
}

void PageWallClock::Check() {
  const int64_t now = NowNs();
  // The calls of the last stretch took since_check; as many in kCheckEveryNs make the stride.
  const int64_t since_check = std::max<int64_t>(now - last_check_ns_, 1);
  stride_ =
      static_cast<int>(std::clamp<int64_t>(stride_ * kCheckEveryNs / since_check, 1, kMaxStride));
  calls_until_check_ = stride_;
  last_check_ns_ = now;
  if (now - slice_start_ns_ >= kComputeSliceNs) Yield(0.0, WakeAt::Time);
}

void PageWallClock::Yield(double ms, WakeAt wake) {
  const int64_t before = NowNs();
  stats_.longest_compute_ns = std::max(stats_.longest_compute_ns, before - slice_start_ns_);
  ++stats_.yields;
  // Sleeps under a millisecond are a single turn of the event loop: the page's timers round
  // them up to whole milliseconds (and to 4 ms once they nest).
  web_host_yield(ms < 1.0 ? 0.0 : ms, wake == WakeAt::NextFrame ? 1 : 0);
  slice_start_ns_ = NowNs();
  last_check_ns_ = slice_start_ns_;
}

}  // namespace platform::web
