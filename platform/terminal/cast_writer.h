#pragma once

#include <cstdint>
#include <string>

#include "machine/text_screen.h"
#include "platform/display_pace.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"
#include "platform/terminal/frame_renderer.h"

namespace platform::terminal {

// The show as a terminal recording (asciicast v2: a JSON header line, then one JSON array a
// line, [seconds, "o", "bytes"]), so it can be shared and embedded as terminal recordings are.
// The events are the very frames the terminal display sends (RenderFrame), at the terminal's
// frame rate, timed by the show's clock alone: the same run gives the same file, byte for
// byte. The header carries no date for the same reason.
class CastWriter {
 public:
  // Frames of the show's clock at `clock_frames_per_second` (the recording's video rate), of
  // which one in `stride` is drawn: 60 and 2 give the terminal's 30 a second.
  struct Settings {
    ColorDepth depth = ColorDepth::Palette256;
    int clock_frames_per_second = 60;
    int stride = 2;
  };

  explicit CastWriter(Settings settings) : settings_(settings) {}

  // The header line, and the first event: the cursor hidden and line wrap off, as the display
  // takes a terminal over.
  std::string Begin();
  // Clock frame `frame` of the show shows `cells`: the event line for it (empty where the frame
  // is not drawn or nothing changed).
  std::string Frame(int64_t frame, const machine::CellBytes& cells);
  // The last event at clock frame `frame`: colours, cursor and line wrap given back, so a
  // player's terminal is left as it was.
  std::string End(int64_t frame) const;

  // Appends `bytes` as the body of a JSON string: quotes, backslashes and control characters
  // escaped, UTF-8 as it is.
  static void AppendJsonString(std::string& out, std::string_view bytes);

 private:
  std::string Event(int64_t frame, std::string_view bytes) const;

  Settings settings_;
  ShownScreen shown_{};
  std::string frame_{};
};

}  // namespace platform::terminal
