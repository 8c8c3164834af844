#pragma once

#include <atomic>
#include <optional>

namespace platform {

// A request to end the show early (q or Escape, a signal, a closed window), raised from any
// thread or from a signal handler and acted on by the show thread at its next clock call.
// The lock-free atomic keeps Request safe inside a signal handler.
class StopSignal {
 public:
  void Request(int exit_status) noexcept {
    int none = kNone;
    status_.compare_exchange_strong(none, exit_status, std::memory_order_acq_rel);
  }
  std::optional<int> requested() const noexcept {
    const int status = status_.load(std::memory_order_acquire);
    if (status == kNone) return std::nullopt;
    return status;
  }

 private:
  static constexpr int kNone = -1;
  static_assert(std::atomic<int>::is_always_lock_free);
  std::atomic<int> status_ = kNone;
};

// Thrown on the show thread when a stop was requested; unwinds to the executable, which
// restores the display and exits with the status. Not an error: nothing is reported.
struct StopRequested {
  int exit_status = 0;
};

// For a clock with no waits of its own (the simulated machine run headless): the stop, if one
// was asked, thrown where the show's time passes. One acquire load, a plain move on x86.
inline void ThrowIfStopped(const StopSignal* stop) {
  if (stop == nullptr) return;
  if (const std::optional<int> status = stop->requested()) throw StopRequested{*status};
}

}  // namespace platform
