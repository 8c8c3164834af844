#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "machine/text_screen.h"
#include "platform/calm.h"
#include "platform/display_pace.h"
#include "platform/player_control.h"

namespace platform {

// Where a display's frames take their time from: milliseconds on any steady clock. The displays
// use the steady clock; the page passes its own frame time; tests move a manual clock by hand.
class FrameClock {
 public:
  virtual ~FrameClock() = default;
  virtual int64_t NowMs() const = 0;
};

class SteadyFrameClock final : public FrameClock {
 public:
  int64_t NowMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

// A clock that says what it was last told: the page's frame times, and the tests'. Set on one
// thread, read on another.
class SetFrameClock final : public FrameClock {
 public:
  int64_t NowMs() const override { return now_ms_.load(std::memory_order_acquire); }
  void Set(int64_t now_ms) { now_ms_.store(now_ms, std::memory_order_release); }
  void Advance(int64_t by_ms) { now_ms_.fetch_add(by_ms, std::memory_order_acq_rel); }

 private:
  std::atomic<int64_t> now_ms_ = 0;
};

// What every display does with a frame before it encodes it into bytes or pixels, in one place:
// the cells come through the player's gate (while a jump races, the cells shown stay and blink),
// the blink phase is worked out (two cycles a second, one in two seconds when calm), the calm
// rule may hold a large transition back, large transitions are counted whether calm is on or
// not, and the cells and phase shown are kept for the next frame to be compared with.
//
// One thread asks (the display's); large_transitions() may be read by any.
class FramePresenter {
 public:
  FramePresenter(const machine::TextScreen& screen, const FrameClock& clock, Calm calm,
                 const PlayerControl* player = nullptr)
      : screen_(screen), clock_(clock), calm_(calm), player_(player) {}
  FramePresenter(const FramePresenter&) = delete;
  FramePresenter& operator=(const FramePresenter&) = delete;

  // The blink phase counts from now. The displays call it as they start showing.
  void Begin() { epoch_ms_ = clock_.NowMs(); }

  enum class Outcome : uint8_t {
    Show,       // cells() and phase() are a new picture: encode and present them
    Unchanged,  // nothing visible changed since the last picture
    Held,       // the calm rule holds this one back; cells() and phase() are still the last shown
  };
  // The screen as it is now, at the clock's time.
  Outcome Next();
  // The device has shown the picture Next let through (its bytes are out, the window presented
  // it): it is counted if it was a large transition, and the calm rule's spacing runs from now.
  // Does nothing when no picture waits to be shown.
  void Presented();

  // The picture to show (after Show) or shown last: black until the first.
  const machine::CellBytes& cells() const { return shown_cells_; }
  BlinkPhase phase() const { return shown_phase_; }

  // Any thread.
  uint64_t large_transitions() const { return large_transitions_.load(std::memory_order_relaxed); }
  // Frames the calm rule held back.
  uint64_t frames_held() const { return frames_held_; }

 private:
  const machine::TextScreen& screen_;
  const FrameClock& clock_;
  const Calm calm_;
  const PlayerControl* const player_;
  CalmPolicy calm_policy_;
  int64_t epoch_ms_ = 0;
  bool shown_any_ = false;
  machine::CellBytes shown_cells_{};
  BlinkPhase shown_phase_ = BlinkPhase::Shown;
  // A picture let through and not yet presented, and whether it was a large transition.
  bool awaiting_present_ = false;
  bool awaiting_large_ = false;
  uint64_t frames_held_ = 0;
  std::atomic<uint64_t> large_transitions_ = 0;
};

}  // namespace platform
