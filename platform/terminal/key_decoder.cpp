#include "platform/terminal/key_decoder.h"

#include <algorithm>
#include <string_view>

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

void KeyDecoder::Keep(uint8_t byte) {
  if (reply_.size() < kReplyLimit) {
    reply_ += static_cast<char>(byte);
  } else {
    reply_overflow_ = true;
  }
}

Key KeyDecoder::FinishCsi(uint8_t final_byte) {
  state_ = State::Ground;
  const bool is_private = csi_private_ != 0;
  // Mouse reports: SGR (ESC [ < b ; x ; y M or m), urxvt's (ESC [ b ; x ; y M) and the
  // original one, ESC [ M and three raw bytes, which may be any bytes at all (a click at
  // column 49 sends 'Q').
  if (final_byte == 'M' || final_byte == 'm') {
    if (csi_private_ == '<' || (!is_private && csi_has_parameters_ && final_byte == 'M')) {
      return Key::None;
    }
    if (!csi_has_parameters_ && final_byte == 'M') {
      state_ = State::MouseBytes;
      mouse_bytes_left_ = 3;
      return Key::None;
    }
  }
  // Focus in and out.
  if ((final_byte == 'I' || final_byte == 'O') && !csi_has_parameters_) return Key::None;
  if (final_byte == '~' && !is_private && first_parameter_ == 200) {
    state_ = State::Paste;
    paste_matched_ = 0;
    return Key::None;
  }
  if (final_byte == '~' && !is_private && first_parameter_ == 201) return Key::None;
  // The terminal's answers: device attributes (c), status and mode reports (n, $ y), window
  // reports (t). No key ends so.
  const bool answer = final_byte == 'c' || final_byte == 'n' || final_byte == 't' ||
                      final_byte == 'y' || (is_private && final_byte != '~');
  if (answer) {
    Keep(final_byte);
    reply_ready_ = !reply_overflow_;
    return Key::None;
  }
  return Final(final_byte, first_parameter_);
}

Key KeyDecoder::Feed(uint8_t byte) {
  reply_ready_ = false;
  switch (state_) {
    case State::Ground:
      if (byte == kEscape) {
        state_ = State::Escape;
        return Key::None;
      }
      return PlainKey(byte);
    case State::Escape:
      reply_.clear();
      reply_overflow_ = false;
      if (byte == '[') {
        state_ = State::Csi;
        first_parameter_ = kNoParameter;
        in_first_parameter_ = true;
        csi_has_parameters_ = false;
        csi_private_ = 0;
        Keep(byte);
        return Key::None;
      }
      if (byte == 'O') {
        state_ = State::Ss3;
        return Key::None;
      }
      // Control strings: device control (P), operating system command (]), application
      // program command (_), privacy message (^) and start of string (X).
      if (byte == 'P' || byte == ']' || byte == '_' || byte == '^' || byte == 'X') {
        state_ = State::String;
        Keep(byte);
        return Key::None;
      }
      if (byte == kEscape) return Key::Quit;  // the first Escape stood alone; the second waits
      state_ = State::Ground;                 // Alt with a key: not q, not Escape
      return Key::Other;
    case State::Csi:
      if (byte == kEscape) {
        state_ = State::Escape;
        return Key::None;
      }
      if (byte >= 0x20 && byte <= 0x3F) {  // parameters, separators and intermediates
        Keep(byte);
        if (byte >= '<' && byte <= '?' && !csi_has_parameters_ && csi_private_ == 0) {
          csi_private_ = byte;
          return Key::None;
        }
        csi_has_parameters_ = true;
        if (byte >= '0' && byte <= '9' && in_first_parameter_) {
          // Kept small: only 1, 7, 200 and 201 matter.
          first_parameter_ = std::max(first_parameter_, 0) % 1000 * 10 + (byte - '0');
        } else if (byte < '0' || byte > '9') {
          in_first_parameter_ = false;
        }
        return Key::None;
      }
      return FinishCsi(byte);
    case State::Ss3:
      state_ = State::Ground;
      return Final(byte, kNoParameter);
    case State::MouseBytes:
      if (--mouse_bytes_left_ == 0) state_ = State::Ground;
      return Key::None;
    case State::String:
      if (byte == kEscape) {
        state_ = State::StringEscape;
      } else if (byte == 0x07) {  // BEL ends an operating system command, as xterm allows
        state_ = State::Ground;
        reply_ready_ = !reply_overflow_;
      } else if (byte == 0x18 || byte == 0x1A) {  // CAN and SUB abandon it
        state_ = State::Ground;
      } else {
        Keep(byte);
      }
      return Key::None;
    case State::StringEscape:
      if (byte == '\\') {
        state_ = State::Ground;
        reply_ready_ = !reply_overflow_;
        return Key::None;
      }
      // Not a string terminator: the string was cut off, and this Escape begins what follows.
      state_ = State::Escape;
      return Feed(byte);
    case State::Paste: {
      static constexpr std::string_view kPasteEnd = "\x1b[201~";
      if (byte == static_cast<uint8_t>(kPasteEnd[paste_matched_])) {
        if (++paste_matched_ == kPasteEnd.size()) state_ = State::Ground;
      } else {
        paste_matched_ = byte == kEscape ? 1 : 0;
      }
      return Key::None;
    }
  }
  return Key::None;
}

Key KeyDecoder::Timeout() {
  const State was = state_;
  // A control string cut off for as long (a lone Alt+] or Alt+P) ends here, so keys work
  // again.
  if (was == State::Escape || was == State::String || was == State::StringEscape) {
    state_ = State::Ground;
  }
  return was == State::Escape ? Key::Quit : Key::None;
}

}  // namespace platform::terminal
