#include "platform/terminal/key_decoder.h"

#include <algorithm>

namespace platform::terminal {
namespace {

constexpr uint8_t kEscape = 0x1B;
constexpr int kNoParameter = -1;

Key PlainKey(uint8_t byte) {
  switch (byte) {
    case 'q':
    case 'Q':
      return Key::Quit;
    case ' ':
      return Key::Pause;
    case 'r':
    case 'R':
      return Key::Restart;
    case 'n':
    case 'N':
      return Key::NextAct;
    case 'p':
    case 'P':
      return Key::PreviousAct;
    case ',':
      return Key::StepBack;
    case '.':
      return Key::StepForward;
    default:
      return Key::Other;
  }
}

}  // namespace

PlayerKey PlayerKeyOf(Key key) {
  switch (key) {
    case Key::Pause:
      return PlayerKey::Pause;
    case Key::Restart:
      return PlayerKey::Restart;
    case Key::NextAct:
      return PlayerKey::NextAct;
    case Key::PreviousAct:
      return PlayerKey::PreviousAct;
    case Key::StepBack:
      return PlayerKey::StepBack;
    case Key::StepForward:
      return PlayerKey::StepForward;
    case Key::None:
    case Key::Quit:
    case Key::Other:
      return PlayerKey::None;
  }
  return PlayerKey::None;
}

Key KeyDecoder::Final(uint8_t byte, int first_parameter) {
  switch (byte) {
    case 'C':
      return Key::NextAct;
    case 'D':
      return Key::PreviousAct;
    case 'H':
      return Key::Restart;
    case '~':
      return first_parameter == 1 || first_parameter == 7 ? Key::Restart : Key::Other;
    default:
      return Key::Other;
  }
}

Key KeyDecoder::Feed(uint8_t byte) {
  switch (state_) {
    case State::Ground:
      if (byte == kEscape) {
        state_ = State::Escape;
        return Key::None;
      }
      return PlainKey(byte);
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        first_parameter_ = kNoParameter;
        in_first_parameter_ = true;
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
      if (byte >= '0' && byte <= '9') {
        if (in_first_parameter_) {
          // Kept small: only 1 and 7 matter.
          first_parameter_ = std::max(first_parameter_, 0) % 1000 * 10 + (byte - '0');
        }
        return Key::None;
      }
      if (byte >= 0x20 && byte <= 0x3F) {  // separators, other parameters and intermediates
        in_first_parameter_ = false;
        return Key::None;
      }
      if (byte == kEscape) {
        state_ = State::Escape;
        return Key::None;
      }
      state_ = State::Ground;
      return Final(byte, first_parameter_);
    case State::Ss3:
      state_ = State::Ground;
      return Final(byte, kNoParameter);
  }
  return Key::None;
}

Key KeyDecoder::Timeout() {
  const State was = state_;
  state_ = State::Ground;
  return was == State::Escape ? Key::Quit : Key::None;
}

}  // namespace platform::terminal
