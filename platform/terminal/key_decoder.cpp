#include "platform/terminal/key_decoder.h"

namespace platform::terminal {
namespace {
constexpr uint8_t kEscape = 0x1B;
}

Key KeyDecoder::Feed(uint8_t byte) {
  switch (state_) {
    case State::Ground:
      if (byte == kEscape) {
        state_ = State::Escape;
        return Key::None;
      }
      return byte == 'q' || byte == 'Q' ? Key::Quit : Key::Other;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        return Key::None;
      }
      if (byte == 'O') {
        state_ = State::Ss3;
        return Key::None;
      }
      if (byte == kEscape) return Key::Quit;  // the first Escape stood alone; the second waits
      state_ = State::Ground;                 // Alt with a key: not q, not Escape
      return Key::Other;
    case State::Csi:
      if (byte >= 0x20 && byte <= 0x3F) return Key::None;  // parameters and intermediates
      if (byte == kEscape) {
        state_ = State::Escape;
        return Key::None;
      }
      state_ = State::Ground;
      return Key::Other;
    case State::Ss3:
      state_ = State::Ground;
      return Key::Other;
  }
  return Key::None;
}

Key KeyDecoder::Timeout() {
  const State was = state_;
  state_ = State::Ground;
  return was == State::Escape ? Key::Quit : Key::None;
}

}  // namespace platform::terminal
