#pragma once

#include <optional>

#include "platform/display_pace.h"
#include "platform/frame_presenter.h"
#include "platform/player_control.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"
#include "platform/terminal/size_negotiation.h"

namespace platform::terminal {

using platform::Calm;

struct TerminalOptions {
  Calm calm = Calm::Off;
  // The user's choice (--colors); otherwise chosen from the terminal's environment and
  // terminfo (capabilities.h).
  std::optional<ColorDepth> color_depth;
  // Otherwise from the locale, as capabilities.h says.
  std::optional<Charset> charset;
  // Otherwise sent unless the terminal is known to lie about it.
  std::optional<ResizeRequest> resize_request;
  int input_fd = 0;  // standard input and output unless a test says
  int output_fd = 1;
  // The player the keys drive and whose gate the frames go through; none: q and Escape only.
  PlayerControl* player = nullptr;
  // Where the blink and the calm rule take their time; none: the steady clock.
  const FrameClock* frame_clock = nullptr;
};

}  // namespace platform::terminal
