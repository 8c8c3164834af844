#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/palette.h"

namespace platform::terminal {

using platform::Rgb;

// How a terminal can be told a colour (capabilities.h chooses).
enum class ColorDepth : uint8_t { TrueColor, Palette256, Basic16 };

// The colour of entry 16-255 of the xterm 256-colour palette: a 6 x 6 x 6 cube, then 24 greys.
constexpr Rgb Palette256Color(int index) {
  constexpr std::array<uint8_t, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};
  if (index >= 232) {
    const auto grey = static_cast<uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey};
  }
  const int cube = index - 16;
  return {kCubeLevels[static_cast<std::size_t>(cube / 36)],
          kCubeLevels[static_cast<std::size_t>(cube / 6 % 6)],
          kCubeLevels[static_cast<std::size_t>(cube % 6)]};
}

// The palette entry 16-255 nearest to `color` (squared distance in RGB). Entries 0-15 are left
// out: every terminal sets those to colours of its own.
constexpr int NearestPalette256(Rgb color) {
  int best = 16;
  int best_distance = 1 << 30;
  for (int index = 16; index < 256; ++index) {
    const Rgb entry = Palette256Color(index);
    const int dr = entry.red - color.red;
    const int dg = entry.green - color.green;
    const int db = entry.blue - color.blue;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < best_distance) {
      best_distance = distance;
      best = index;
    }
  }
  return best;
}

// The palette entry shown for each display colour in 256-colour mode.
inline constexpr std::array<uint8_t, 16> kPalette256ForDisplay = [] {
  std::array<uint8_t, 16> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<uint8_t>(NearestPalette256(kPalette[i]));
  }
  return table;
}();

// The display colour's own standard terminal colour. The two orders differ: the display counts
// blue as 1 and red as 4, the terminal red as 1 and blue as 4; 8-15 are the bright ones.
inline constexpr std::array<uint8_t, 16> kAnsiForDisplay = {0, 4,  2,  6,  1, 5,  3,  7,
                                                            8, 12, 10, 14, 9, 13, 11, 15};

// The colour changes the renderer may send: a foreground 0-15, a background 0-15, either or both.
inline constexpr int kNoColor = -1;

// Appends the SGR sequence that sets the foreground and/or background (kNoColor leaves one as
// it is) to `out`, e.g. "\x1b[38;2;170;0;0;48;2;0;0;0m". Nothing when both are kNoColor.
void AppendColorSgr(std::string& out, int foreground, int background, ColorDepth depth);

}  // namespace platform::terminal
