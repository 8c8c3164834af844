#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Splits the terminal's input into keys and the terminal's answers. Arrow and function keys
// arrive as escape sequences (ESC [ ... final, ESC O x) that must not read as Escape followed by
// letters, so an Escape is a key of its own only when nothing follows it for a moment: the
// caller calls Timeout() once the input has been quiet for kEscapeWaitMs while
// waiting_for_more() holds. Right, Left and Home come as ESC [ C, D, H (with modifiers
// ESC [ 1 ; 5 C and the like), ESC O C, D, H in the application cursor mode, or Home as
// ESC [ 1 ~ or ESC [ 7 ~.
//
// What is not a key is read whole and means nothing, whatever bytes it carries: mouse reports
// (ESC [ M and three bytes, ESC [ < ... M or m, ESC [ b ; x ; y M), focus reports (ESC [ I,
// ESC [ O), pasted text (between ESC [ 200 ~ and ESC [ 201 ~), and the terminal's answers to
// the display's questions: control strings (ESC P, ESC ], ESC _, ESC ^, ESC X ... up to ST or
// BEL) and the CSI answers (ESC [ ? ... c, ESC [ 0 n, ESC [ 9 ; r ; c t, ESC [ ? n ; m $ y).
// Each answer is kept, from its introducer's second byte on (e.g. "P>|xterm(388)" or
// "[?64;1;2c"), until the next Feed: reply() holds it right after the Feed that completed it.
class KeyDecoder {
 public:
  // Terminals send a whole sequence in one write, so 100 ms of quiet after ESC means the
  // Escape key, even over a slow remote link.
  static constexpr int kEscapeWaitMs = 100;
  // No answer the display asks for is longer (the longest, a terminal's name, is under 100
  // bytes); longer ones are read through and dropped.
  static constexpr std::size_t kReplyLimit = 256;

  Key Feed(uint8_t byte);
  Key Timeout();
  bool waiting_for_more() const {
    return state_ == State::Escape || state_ == State::String || state_ == State::StringEscape;
  }
  // The answer the last Feed completed, or empty.
  std::string_view reply() const { return reply_ready_ ? std::string_view(reply_) : ""; }

 private:
  enum class State : uint8_t {
    Ground,
    Escape,
    Csi,
    Ss3,
    MouseBytes,    // the three bytes of an ESC [ M report
    String,        // a control string, up to ST or BEL
    StringEscape,  // ESC inside a control string: ST if a backslash follows
    Paste,         // pasted text, up to ESC [ 201 ~
  };
  Key FinishCsi(uint8_t final_byte);
  static Key Final(uint8_t byte, int first_parameter);
  void Keep(uint8_t byte);

  State state_ = State::Ground;
  // The first number of a CSI sequence (before any ';'), -1 while none.
  int first_parameter_ = -1;
  bool in_first_parameter_ = true;
  // The CSI sequence had parameters or a private marker (< = > ?).
  bool csi_has_parameters_ = false;
  uint8_t csi_private_ = 0;
  int mouse_bytes_left_ = 0;
  // How much of ESC [ 201 ~ the pasted text has ended with so far.
  std::size_t paste_matched_ = 0;
  std::string reply_{};
  bool reply_overflow_ = false;
  bool reply_ready_ = false;
};

}  // namespace platform::terminal
