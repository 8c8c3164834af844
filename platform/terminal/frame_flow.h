#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/terminal/frame_renderer.h"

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
//
// The answers also tell how fast the link is, and so how much an update may cost
// (budget_bytes): sized to spend about kUpdateTime on the link, each update reaches the viewer
// within two of them and the one-way latency, however slow the link (a whole frame of the
// colour band at 16 colours is 20 kB: a second at 20 kB/s, and two may be on the way). A frame
// whose answer came later than the link's quickest round trip shows its time on the link: its
// bytes over that time are the rate. A frame that went through quicker than can be told lets
// the budget double, up to no budget at all, so a fast link and a local terminal get whole
// frames. Until the first answer, a terminal whose answers to the take-over's questions took
// longer than kNearRoundTrip starts at kFirstBudgetBytes; a near one has no budget. A Silent
// terminal has none either.
class FrameFlow {
 public:
  using Time = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMostUnanswered = 2;
  // Under a budget, over a link whose round trip is longer than an update's time on it, one
  // more: n updates on the way keep the link busy only while the round trip is at most n - 1
  // updates long (with two, a link of 100 ms each way was idle a third of the time: 15.7 kB/s
  // of 20), and the update written last still waits behind at most two.
  static constexpr std::size_t kMostUnansweredUpdates = 3;
  static constexpr std::chrono::milliseconds kSilence{1000};
  static constexpr std::chrono::milliseconds kLostAnswer{3000};
  // About one full frame of the colour band at 16 colours.
  static constexpr int kMostQueuedBytes = 24 * 1024;
  // An update written behind at most two on the link reaches the viewer within their time on
  // it and the latency: 0.33 s through a link of 100 ms each way, at any rate (measured through
  // tests/terminal/wire_test.cpp's relay: 0.31 s at 20 kB/s, 0.23 s at 125 kB/s; through ssh and
  // tests/app/ssh_link_test.sh's relay at 20 kB/s, 0.40-0.42 s with another busy program on the
  // same two cores, where 100 ms an update gave 0.46-0.49 s, too near the half second).
  static constexpr std::chrono::milliseconds kUpdateTime{75};
  // A frame's time on the link shorter than this is lost in the scheduling of the processes
  // on the way: no rate can be told from it.
  static constexpr std::chrono::milliseconds kMeasurable{10};
  // Each frame's rate counts this much in the link's: about the last four answers.
  static constexpr double kRateWeight = 0.25;
  // A local terminal answers in well under a millisecond, one over a LAN in a few; an ssh
  // session across the world in 100 ms or more.
  static constexpr std::chrono::milliseconds kNearRoundTrip{30};
  // 0.1 s at 20 kB/s: a guess, until the first answers tell.
  static constexpr std::size_t kFirstBudgetBytes = 2048;
  // An act-2 row at 256 colours is about 500 bytes: a smaller budget still sends one row.
  static constexpr std::size_t kLeastBudgetBytes = 512;
  // Past this the budget is lifted: no screen's frame costs more (kLargestUsableSide squared
  // in spaces is 1 MB).
  static constexpr std::size_t kEnoughBytes = 4 * 1024 * 1024;

  enum class Mode : uint8_t { Unknown, Answering, Silent };

  explicit FrameFlow(Mode mode = Mode::Unknown) : mode_(mode) {}

  // Whether a frame may go out now; `queued_bytes` is what the pty's output queue holds, where
  // known.
  bool MayDraw(Time now, std::optional<int> queued_bytes = std::nullopt);
  // A frame of `bytes` went to the writer: true where the status request is to follow it.
  bool Sent(Time now, std::size_t bytes = 0);
  // The terminal answered a status request.
  void Answered(Time now);
  // The terminal answered the take-over's questions `round_trip` after they were sent.
  void Heard(std::chrono::steady_clock::duration round_trip);
  // What the next update may cost (RenderSettings::budget_bytes); kWholeFrame: the whole frame.
  std::size_t budget_bytes() const { return mode_ == Mode::Silent ? kWholeFrame : budget_bytes_; }
  // Taken over again (after Ctrl-Z): answers to requests sent before may never come.
  void Restart();

  Mode mode() const { return mode_; }
  std::size_t unanswered() const { return unanswered_; }
  // How many frames may be unanswered now.
  std::size_t most_unanswered() const {
    // Until an answer has told the link's rate, the first budget is a guess: two at most.
    const bool long_link = last_answer_ && budget_bytes_ != kWholeFrame &&
                           quickest_round_trip_.value_or(kUpdateTime) > kUpdateTime;
    return long_link ? kMostUnansweredUpdates : kMostUnanswered;
  }
  // The longest a frame's status request has taken to be answered so far.
  std::chrono::steady_clock::duration longest_round_trip() const { return longest_round_trip_; }

 private:
  Time Oldest() const { return sent_at_[first_]; }
  void DropOldest();

  Mode mode_;
  // The times the unanswered frames were sent, oldest at first_.
  std::array<Time, kMostUnansweredUpdates> sent_at_{};
  std::array<std::size_t, kMostUnansweredUpdates> sent_bytes_{};
  std::size_t first_ = 0;
  std::size_t unanswered_ = 0;
  std::chrono::steady_clock::duration longest_round_trip_{};
  std::optional<std::chrono::steady_clock::duration> quickest_round_trip_{};
  std::optional<Time> last_answer_{};
  std::optional<double> rate_{};  // bytes a second, as the answers tell
  std::size_t budget_bytes_ = kWholeFrame;
};

}  // namespace platform::terminal
