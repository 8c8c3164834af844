#pragma once

#include <string_view>

#include "machine/text_screen.h"

namespace app {

// A fatal error's message and where it occurred, on a new line of the screen, by the display's
// own printing. Nothing when the screen never reached its text mode.
inline void PrintOnNewLine(machine::TextScreen& screen, std::string_view text) {
  if (!screen.in_text_mode()) return;
  if (screen.cursor_column() != 1) screen.PrintText("", machine::Newline::Yes);
  screen.PrintText(text, machine::Newline::Yes);
}

}  // namespace app
