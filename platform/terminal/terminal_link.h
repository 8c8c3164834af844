#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/capabilities.h"
#include "platform/terminal/colors.h"
#include "platform/terminal/frame_flow.h"
#include "platform/terminal/size_negotiation.h"
#include "platform/terminal/terminal_queries.h"

namespace platform::terminal {

// Terminals are drawn at up to 30 frames a second: act 2 repaints the whole screen every
// frame, and at 60 the steady show sends twice the bytes for a picture the eye barely tells
// apart (measured by bench/terminal/wire_bytes.cpp: 7.7 MB for the whole show at 30, 14.7 at
// 60).
inline constexpr std::chrono::nanoseconds kTerminalFramePeriod{1'000'000'000 / 30};

// The conversation with the terminal, for the terminal thread: the questions at take-over and
// what they settle (the colour plan, the screen's size, the title stack), and the frame flow
// that the status answers drive. Plain state, no I/O: the thread sends the bytes it returns and
// feeds it the answers the key decoder separates from the keys.
class TerminalLink {
 public:
  using Time = std::chrono::steady_clock::time_point;
  // A terminal that answers does so within a round trip; one that has not answered the device
  // attributes by then never will (a serial line, a terminal that ignores CSI c), and the show
  // goes on with what the environment said. Long enough for a slow ssh link.
  static constexpr std::chrono::milliseconds kAnswerWait{1500};

  // `keyboard`: the terminal's input can be read, so its answers can be heard; without one
  // nothing is asked. `user_depth` is --colors; `environment_depth` what the environment and
  // terminfo chose (capabilities.h).
  TerminalLink(Keyboard keyboard, std::optional<ColorDepth> user_depth,
               ColorDepth environment_depth);

  // The take-over's questions (nothing without a keyboard); asked once, at `now`.
  std::string Ask(Time now);
  // An answer as KeyDecoder::reply() holds it.
  void Take(std::string_view reply, Time now);
  // The answers are in, or no more are awaited: the size can be checked and frames drawn.
  bool Settled(Time now) const;
  // Until when the answers are awaited, while they are.
  std::optional<Time> settle_deadline() const;

  // Once settled: how colours are told, and what the terminal said.
  ColorPlan plan() const;
  const TerminalAnswers& answers() const { return answers_; }
  bool title_stack() const { return answers_.title_stack(); }
  const std::optional<TerminalSize>& screen_cells() const { return answers_.screen_cells(); }

  // The frames: whether one may be drawn now, and after drawing one, the status request to
  // send after it (empty where none is).
  bool MayDraw(Time now, std::optional<int> queued_bytes = std::nullopt);
  std::string_view Sent(Time now, std::size_t bytes = 0);
  // What the next update may cost (FrameFlow::budget_bytes).
  std::size_t budget_bytes() const { return flow_.budget_bytes(); }
  // Taken over again after Ctrl-Z.
  void Restart() { flow_.Restart(); }
  const FrameFlow& flow() const { return flow_; }

 private:
  Keyboard keyboard_;
  std::optional<ColorDepth> user_depth_;
  ColorDepth environment_depth_;
  std::optional<Time> asked_at_{};
  TerminalAnswers answers_{};
  FrameFlow flow_;
};

// What the pty's output queue holds (TIOCOUTQ), where the system tells; nothing where it cannot
// (Linux's ptys always say 0, which tells nothing either).
std::optional<int> QueuedOutputBytes(int fd);

}  // namespace platform::terminal
