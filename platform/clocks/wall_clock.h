#pragma once

#include <cstdint>
#include <optional>

namespace platform::clocks {

// Real elapsed time and a way to let it pass: a monotonic clock and sleep natively; in a browser
// the page's clock and a yield to its event loop. The live and steady clocks run on either.
class WallClock {
 public:
  virtual ~WallClock() = default;
  // Monotonic nanoseconds since some fixed point; any thread.
  virtual int64_t NowNs() const noexcept = 0;
  // Lets about `ns` pass.
  virtual void SleepNs(int64_t ns) = 0;
  // The longest single sleep of a clock waiting for its time or through a pause: a key, a
  // command or a stop posted meanwhile is acted on when it ends, within a frame or two.
  virtual int64_t SleepSliceNs() const noexcept { return 10'000'000; }
  // Called often on the show thread while it computes: where the host needs a turn (a browser's
  // event loop), this is where it gets one. Natively nothing.
  virtual void Breathe() {}
  // Where frames are drawn only at the display's refresh (a page, on its event loop): when the
  // next one is due, on this clock. What the show does before then is first seen at that frame,
  // so a paced show need not wait for a moment no frame shows. Natively none: displays draw
  // beside the show.
  virtual std::optional<int64_t> NextFrameNs() const noexcept { return std::nullopt; }
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
class SystemWallClock : public WallClock {
 public:
  int64_t NowNs() const noexcept override;
  void SleepNs(int64_t ns) override;
};

}  // namespace platform::clocks
