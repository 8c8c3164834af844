#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "machine/text_screen.h"
#include "platform/display_pace.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"

namespace platform::terminal {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  friend constexpr bool operator==(const TerminalSize&, const TerminalSize&) = default;
  constexpr bool Holds(int needed_columns, int needed_rows) const {
    return columns >= needed_columns && rows >= needed_rows;
  }
};

// No screen holds more cells a side: a size beyond is a terminal's mistake or a client's lie
// (an ssh client may send 65535 x 65535), never drawn, or every frame would cost gigabytes.
inline constexpr int kLargestUsableSide = 1000;

// A size the renderer may draw: known (a pty whose size was never set says 0 x 0) and bounded.
constexpr bool Usable(TerminalSize size) {
  return size.columns > 0 && size.rows > 0 && size.columns <= kLargestUsableSide &&
         size.rows <= kLargestUsableSide;
}

// Blinking cells (attribute bit 7) show their character in one phase and only their
// background in the other; the renderer blinks them itself, never with the terminal's blink.
using platform::BlinkPhase;

// Changes: only the cells that differ from what the terminal shows. Full: every cell, for a
// terminal whose contents are unknown (after a resize, on resuming, the first frame).
enum class Redraw : uint8_t { Changes, Full };

// No limit on an update's bytes: every changed cell goes in one frame.
inline constexpr std::size_t kWholeFrame = std::numeric_limits<std::size_t>::max();

struct RenderSettings {
  BlinkPhase blink = BlinkPhase::Shown;
  ColorDepth depth = ColorDepth::TrueColor;
  Charset charset = Charset::Utf8;
  TerminalSize size = {machine::kScreenColumns, machine::kScreenRows};
  Redraw redraw = Redraw::Changes;
  // What one update may cost, about: rows are brought up to date until it is spent (the row
  // that spends it is finished, so an update may pass it by one row), the others follow in
  // the next updates. At least one row goes in every update that has any to send.
  std::size_t budget_bytes = kWholeFrame;
};

// How one cell looks: its character and colours, with the foreground left out (kNoInk) where
// no ink shows (a blank, or a blinking cell in its hidden phase): any foreground will do there.
// The background is a display colour 0-15: a full block shows as a space on its foreground.
struct VisibleCell {
  static constexpr int8_t kNoInk = -1;
  uint8_t character = ' ';
  int8_t foreground = kNoInk;
  uint8_t background = 0;
  friend constexpr bool operator==(const VisibleCell&, const VisibleCell&) = default;
};

inline constexpr uint8_t kFullBlock = 219;

constexpr VisibleCell Visible(uint8_t character, uint8_t attribute, BlinkPhase blink) {
  const auto background = static_cast<uint8_t>((attribute >> 4) & 7);
  const bool blinking = (attribute & 0x80) != 0;
  // 0 and 255 show as blanks too; they are written as spaces.
  const bool blank = character == 0 || character == ' ' || character == 255;
  if (blank || (blinking && blink == BlinkPhase::Hidden)) {
    return {' ', VisibleCell::kNoInk, background};
  }
  // A full block covers its cell in its foreground: a space on that colour is the same picture
  // in every font, where the block glyph leaves a dark line under each row in xterm and st (a
  // grid in mlterm), and in ASCII it needs no stand-in.
  if (character == kFullBlock)
    return {' ', VisibleCell::kNoInk, static_cast<uint8_t>(attribute & 15)};
  return {character, static_cast<int8_t>(attribute & 15), background};
}

// Where the 80 x 50 screen stands in a terminal of `size`: centred in a larger one, at the top
// left of a smaller one (which shows the part that fits). Offsets in cells.
struct ScreenOrigin {
  int row_offset = 0;
  int column_offset = 0;
};
constexpr ScreenOrigin OriginIn(TerminalSize size) {
  return {std::max(0, (size.rows - machine::kScreenRows) / 2),
          std::max(0, (size.columns - machine::kScreenColumns) / 2)};
}

// A cell whose contents the terminal has not been told since a full redraw began: it differs from
// every cell there is (no background is 255), so it is always written.
inline constexpr VisibleCell kUnknownCell = {' ', VisibleCell::kNoInk, 0xff};

// What the terminal shows now, as far as the renderer has told it: the cells, the cursor and the
// colours in force. Owned by whoever renders; starts unknown, so the first frame draws in full.
struct ShownScreen {
  static constexpr int kUnknown = 0;
  std::array<VisibleCell, machine::kScreenColumns * machine::kScreenRows> cells{};
  bool known = false;
  TerminalSize size{};
  // An update under a budget that left work for the next ones (behind): the terminal's rows
  // from surround_row on still want the surround of a full redraw (0: none do), and the
  // screen's rows are brought up to date the longest waiting first: updated_in holds the
  // number of the update that last did so for each.
  int surround_row = 0;
  uint32_t update = 0;
  std::array<uint32_t, machine::kScreenRows> updated_in{};
  bool behind = false;
  // In the terminal's own rows and columns, 1-based; kUnknown after a write in the last column.
  int cursor_row = kUnknown;
  int cursor_column = kUnknown;
  int foreground = kNoColor;  // kNoColor: not known
  int background = kNoColor;

  void Forget() { *this = ShownScreen{}; }
};

// Appends to `out` the bytes that make the terminal show `cells`, and records in `shown` what it
// then shows (under a budget, the part it could send: shown.behind says whether rows were left
// for the next update, which is to be rendered even when the cells stay as they are, until
// the terminal has caught up). Sends only the cells that changed (all of them for Redraw::Full, a
// changed size or an unknown screen), moving the cursor and changing colours as little as it can,
// wrapped in one synchronized-output frame; appends nothing when nothing changed. The 80 x 50
// screen stands where OriginIn says; a full redraw writes every cell of the terminal, the surround
// of a larger one as black spaces (the terminal's own background is often white), the part of the
// screen that fits in a smaller one. It never writes a character while the cursor stands past the
// last column, so nothing wraps or scrolls even where auto-wrap is on. A size beyond
// kLargestUsableSide is drawn as if it were that large (the display prompts there instead), so
// no frame costs more than a million cells.
void RenderFrame(ShownScreen& shown, const machine::CellBytes& cells,
                 const RenderSettings& settings, std::string& out);

// The least a frame can cost: the changed cells' characters plus one colour change for each
// run of changed cells (in screen order) that share colours, and on a full redraw the spaces of
// the surround with one colour change for it. For the benchmarks.
std::size_t LeastFrameBytes(const ShownScreen& shown, const machine::CellBytes& cells,
                            const RenderSettings& settings);

}  // namespace platform::terminal
