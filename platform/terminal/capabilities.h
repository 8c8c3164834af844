#pragma once

#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"

namespace platform::terminal {

// What the user's terminal can show, as its environment tells: the colour depth from TERM and
// COLORTERM, the characters from the locale's codeset (read without changing the program's own
// locale).
ColorDepth ColorDepthFromEnvironment();
Charset CharsetFromLocale();

}  // namespace platform::terminal
