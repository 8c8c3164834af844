#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/text_screen.h"
#include "platform/display_pace.h"
#include "platform/palette.h"

namespace platform {

// Relative luminance as WCAG 2.x defines it (sRGB channels made linear, then 0.2126 R + 0.7152 G
// + 0.0722 B), 0 for black to 1 for white. The palette's channels take only four levels.
constexpr double LinearChannel(uint8_t level) {
  switch (level) {
    case 0x00:
      return 0.0;
    case 0x55:
      return 0.0908417112;  // ((0x55 / 255 + 0.055) / 1.055) ^ 2.4
    case 0xAA:
      return 0.4019777798;  // ((0xAA / 255 + 0.055) / 1.055) ^ 2.4
    default:
      return 1.0;  // 0xFF, the only other level the palette uses
  }
}

constexpr double RelativeLuminance(Rgb colour) {
  return 0.2126 * LinearChannel(colour.red) + 0.7152 * LinearChannel(colour.green) +
         0.0722 * LinearChannel(colour.blue);
}

inline constexpr std::array<double, 16> kPaletteLuminance = [] {
  std::array<double, 16> luminance{};
  for (std::size_t i = 0; i < luminance.size(); ++i) luminance[i] = RelativeLuminance(kPalette[i]);
  return luminance;
}();

// The calm mode, for people sensitive to flashing light, on the general flash threshold of WCAG
// 2.x: a flash transition is a change of relative luminance by a tenth of the maximum or more
// where the darker state is below 0.8, and flashes are harmless while the area that flashes at
// once stays within a quarter of the view or they come at most three a second. A frame whose
// transitions cover more than a quarter of the screen is a large transition; the policy holds
// such frames back so that they come at most three a second, and lets every smaller change go
// out at the display's normal rate. Every display (terminal, window, page) asks it before it
// shows a frame.
//
// A cell's luminance is taken as its foreground's wherever it shows ink and as its background's
// where it is blank or blinked out: a character covers less than the whole cell, so this counts
// a change of text as larger than it is, never smaller.
class CalmPolicy {
 public:
  static constexpr double kTransitionLuminance = 0.10;
  static constexpr double kDarkerBelow = 0.80;
  static constexpr int kScreenCells = machine::kScreenColumns * machine::kScreenRows;
  // More cells than this make a large transition.
  static constexpr int kLargeAreaCells = kScreenCells / 4;
  // Large transitions at least this far apart, measured from when each was shown: three in any
  // second at the most. A third of a second would be exact, but a page's frames come a few
  // milliseconds early or late (gaps of 317, 335 and 346 ms seen with 334): the margin keeps
  // three a second under that jitter.
  static constexpr int64_t kLargeTransitionSpacingMs = 350;

  // The luminance of one cell as it shows in `phase`.
  static double CellLuminance(uint8_t character, uint8_t attribute, BlinkPhase phase);

  // How many cells change by a flash transition from one picture of the screen to another.
  static int TransitionCells(const machine::CellBytes& from, BlinkPhase from_phase,
                             const machine::CellBytes& to, BlinkPhase to_phase);
  // Whether more than kLargeAreaCells do: the count stops there. Every frame of the colour band
  // changes most cells, and counting them all was 0.5 % of the page's thread.
  static bool IsLargeTransition(const machine::CellBytes& from, BlinkPhase from_phase,
                                const machine::CellBytes& to, BlinkPhase to_phase);

  enum class Verdict : uint8_t { Show, ShowLarge, Hold };

  // A display that shows `shown` and would show `next` at `now_ms` (any steady clock): Show,
  // ShowLarge when `next` is a large transition let through, or Hold when it is one that comes
  // too soon after the last one shown. A held frame is not shown; the display asks again with
  // its next frame.
  Verdict Consider(const machine::CellBytes& shown, BlinkPhase shown_phase,
                   const machine::CellBytes& next, BlinkPhase next_phase, int64_t now_ms);
  // The large transition let through last was shown at `now_ms` (a device takes a moment to
  // show a frame): the spacing to the next runs from here.
  void Shown(int64_t now_ms) {
    if (last_large_ms_ && now_ms > *last_large_ms_) last_large_ms_ = now_ms;
  }

  // Large transitions let through so far.
  uint64_t large_transitions() const { return large_transitions_; }

 private:
  std::optional<int64_t> last_large_ms_;
  uint64_t large_transitions_ = 0;
};

}  // namespace platform
