#pragma once

#include <cstdint>

#include "platform/player_control.h"

namespace platform::terminal {

// What a key press means to the show: q or a lone Escape ends it; the player's keys pause,
// restart and jump; any other key counts only where a key is awaited.
//   space       Pause           r, Home        Restart
//   n, Right    NextAct         p, Left        PreviousAct
//   ,           StepBack        .              StepForward
enum class Key : uint8_t {
  None,
  Quit,
  Pause,
  Restart,
  NextAct,
  PreviousAct,
  StepBack,
  StepForward,
  Other,
};

// The player's meaning of a key; PlayerKey::None for q, Escape and the rest.
PlayerKey PlayerKeyOf(Key key);

// Splits the terminal's input into keys. Arrow and function keys arrive as escape sequences
// (ESC [ ... final, ESC O x) that must not read as Escape followed by letters, so an Escape is
// a key of its own only when nothing follows it for a moment: the caller calls Timeout() once
// the input has been quiet for kEscapeWaitMs while waiting_for_more() holds. Right, Left and
// Home come as ESC [ C, D, H (with modifiers ESC [ 1 ; 5 C and the like), ESC O C, D, H in the
// application cursor mode, or Home as ESC [ 1 ~ or ESC [ 7 ~.
class KeyDecoder {
 public:
  // Terminals send a whole sequence in one write, so 100 ms of quiet after ESC means the
  // Escape key, even over a slow remote link.
  static constexpr int kEscapeWaitMs = 100;

  Key Feed(uint8_t byte);
  Key Timeout();
  bool waiting_for_more() const { return state_ == State::Escape; }

 private:
  enum class State : uint8_t { Ground, Escape, Csi, Ss3 };
  static Key Final(uint8_t byte, int first_parameter);

  State state_ = State::Ground;
  // The first number of a CSI sequence (before any ';'), -1 while none.
  int first_parameter_ = -1;
  bool in_first_parameter_ = true;
};

}  // namespace platform::terminal
