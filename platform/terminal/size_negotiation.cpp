#include "platform/terminal/size_negotiation.h"

#include <algorithm>
#include <array>

#include "platform/terminal/sequences.h"

namespace platform::terminal {

std::string SizeText(TerminalSize size) {
  return std::to_string(size.columns) + " x " + std::to_string(size.rows);
}

std::string PromptScreen(TerminalSize size, TerminalSize needed) {
  const std::array<std::string, 4> lines = {
      "The terminal has " + SizeText(size) + " cells;",
      "the show needs " + SizeText(needed) + ".",
      "Make the window larger or the font smaller,",
      "or press q to quit.",
  };
  std::string bytes;
  bytes += kBeginSynchronized;
  bytes += kResetColors;
  bytes += kClearScreen;
  // One column short of the edge, so the text never reaches where a wrap could start.
  const auto width = static_cast<std::size_t>(std::max(0, size.columns - 1));
  const int shown_rows = std::min(size.rows, static_cast<int>(lines.size()));
  for (int row = 1; row <= shown_rows; ++row) {
    bytes += "\x1b[";
    AppendDecimal(bytes, row);
    bytes += 'H';
    bytes += lines[static_cast<std::size_t>(row - 1)].substr(0, width);
  }
  bytes += kEndSynchronized;
  return bytes;
}

std::string TooSmallText(TerminalSize size) {
  return ": the terminal has " + SizeText(size) + " cells";
}

}  // namespace platform::terminal
