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
