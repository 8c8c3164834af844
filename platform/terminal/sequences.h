#pragma once

#include <string>
#include <string_view>

namespace platform::terminal {

// The control sequences this backend sends, xterm's forms, which every current terminal reads.
inline constexpr std::string_view kBeginSynchronized = "\x1b[?2026h";  // hold drawing ...
inline constexpr std::string_view kEndSynchronized = "\x1b[?2026l";    // ... show it at once
inline constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kAutoWrapOff = "\x1b[?7l";
inline constexpr std::string_view kAutoWrapOn = "\x1b[?7h";
inline constexpr std::string_view kResetColors = "\x1b[0m";
inline constexpr std::string_view kClearScreen = "\x1b[2J";
// xterm's title stack: the title found is pushed at every take-over and popped at every give-back.
// Terminals without the stack ignore both.
inline constexpr std::string_view kPushTitle = "\x1b[22;0t";
inline constexpr std::string_view kPopTitle = "\x1b[23;0t";
// OSC 2: the window's title while the show is paused, in the terminal's character set.
inline constexpr std::string_view kPausedTitleUtf8 = "\x1b]2;textshow \u2014 paused\x07";
inline constexpr std::string_view kPausedTitleAscii = "\x1b]2;textshow - paused\x07";
// Going on: the program's name, then the title found back again and saved once more. A terminal
// with the stack shows the title found; one without keeps the program's name.
inline constexpr std::string_view kPlayingTitle = "\x1b]2;textshow\x07\x1b[23;0t\x1b[22;0t";
// CAN: abandons any sequence a cut-off frame left half sent.
inline constexpr std::string_view kCancelSequence = "\x18";

// Decimal digits of a value 0-99999, without allocating beyond `out`.
inline void AppendDecimal(std::string& out, int value) {
  char digits[8] = {};
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && count < 8);
  while (count > 0) out += digits[--count];
}

inline int DecimalLength(int value) {
  int length = 1;
  while (value >= 10) {
    value /= 10;
    ++length;
  }
  return length;
}

// CSI 8 ; rows ; columns t: asks the terminal window to take that many cells (many refuse).
inline std::string ResizeRequest(int columns, int rows) {
  std::string out = "\x1b[8;";
  AppendDecimal(out, rows);
  out += ';';
  AppendDecimal(out, columns);
  out += 't';
  return out;
}

}  // namespace platform::terminal
