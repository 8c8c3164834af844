#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform::terminal {

// How many frames may be on their way to the viewer's screen. Between the show and the screen
// may lie a pty, sshd's channel window (2 MB by default), socket buffers and a slow link; the
// show cannot see them fill, but the terminal at the far end answers the status request sent
// after each frame (CSI 5 n) once it has read the frame. At most kMostUnanswered frames go
// unanswered: frames falling due meanwhile are skipped (the show's clock goes on), so what is
// on the way is bounded by two frames and a round trip, whatever lies between.
//
// A terminal that has never answered within kSilence (or that cannot be heard: no keyboard to
// read its answers from) is Silent: frames then wait only while the pty's own queue holds more
// than kMostQueuedBytes (TIOCOUTQ, where the system tells) or the frame before is still being
// written. An answer lost once the terminal has answered is given up after kLostAnswer, so the
// show never stops for it.
class FrameFlow {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMostUnanswered = 2;
  static constexpr std::chrono::milliseconds kSilence{1000};
  static constexpr std::chrono::milliseconds kLostAnswer{3000};
  // About one full frame of the colour band at 16 colours.
  static constexpr int kMostQueuedBytes = 24 * 1024;

  enum class Mode : uint8_t { Unknown, Answering, Silent };

  explicit FrameFlow(Mode mode = Mode::Unknown) : mode_(mode) {}

  // Whether a frame may go out now; `queued_bytes` is what the pty's output queue holds, where
  // known.
  bool MayDraw(Time now, std::optional<int> queued_bytes = std::nullopt);
  // A frame went to the writer: true where the status request is to follow it.
  bool Sent(Time now);
  // The terminal answered a status request.
  void Answered(Time now);
  // Taken over again (after Ctrl-Z): answers to requests sent before may never come.
  void Restart();

  Mode mode() const { return mode_; }
  std::size_t unanswered() const { return unanswered_; }
  // The longest a frame's status request has taken to be answered so far.
  std::chrono::steady_clock::duration longest_round_trip() const { return longest_round_trip_; }

 private:
  Time Oldest() const { return sent_at_[first_]; }
  void DropOldest();

  Mode mode_;
  // The times the unanswered frames were sent, oldest at first_.
  std::array<Time, kMostUnanswered> sent_at_{};
  std::size_t first_ = 0;
  std::size_t unanswered_ = 0;
  std::chrono::steady_clock::duration longest_round_trip_{};
};

}  // namespace platform::terminal
