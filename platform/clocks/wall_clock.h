#pragma once

#include <cstdint>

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
  // Called often on the show thread while it computes: where the host needs a turn (a browser's
  // event loop), this is where it gets one. Natively nothing.
  virtual void Breathe() {}
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
class SystemWallClock : public WallClock {
 public:
  int64_t NowNs() const noexcept override;
  void SleepNs(int64_t ns) override;
};

}  // namespace platform::clocks
