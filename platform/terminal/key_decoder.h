#pragma once

#include <cstdint>

namespace platform::terminal {

// What a key press means to the show: q or a lone Escape ends it; any other key counts only
// where a key is awaited.
enum class Key : uint8_t { None, Quit, Other };

// Splits the terminal's input into keys. Arrow and function keys arrive as escape sequences
// (ESC [ ... final, ESC O x) that must not read as Escape followed by letters, so an Escape is
// a key of its own only when nothing follows it for a moment: the caller calls Timeout() once
// the input has been quiet for kEscapeWaitMs while waiting_for_more() holds.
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
  State state_ = State::Ground;
};

}  // namespace platform::terminal
