#include "platform/terminal/frame_renderer.h"

#include <algorithm>

#include "platform/terminal/sequences.h"

namespace platform::terminal {
namespace {

constexpr std::size_t Index(int row, int column) {
  return static_cast<std::size_t>((row - 1) * machine::kScreenColumns + (column - 1));
}

VisibleCell CellAt(const machine::CellBytes& cells, int row, int column, BlinkPhase blink) {
  const auto offset = static_cast<std::size_t>(machine::CellOffset(row, column));
  return Visible(cells[offset], cells[offset + 1], blink);
}

std::string_view Glyph(const VisibleCell& cell, Charset charset) {
  return GlyphBytes(cell.character, charset);
}

// The colours to send before `cell`, given those in force; kNoColor for the ones that stand.
struct ColorChange {
  int foreground = kNoColor;
  int background = kNoColor;
  bool empty() const { return foreground == kNoColor && background == kNoColor; }
};

ColorChange ChangeFor(const VisibleCell& cell, int foreground, int background) {
  ColorChange change;
  if (cell.foreground != VisibleCell::kNoInk && cell.foreground != foreground) {
    change.foreground = cell.foreground;
  }
  if (cell.background != background) change.background = cell.background;
  return change;
}

std::size_t SgrLength(const ColorChange& change, ColorDepth depth) {
  std::string sgr;
  AppendColorSgr(sgr, change.foreground, change.background, depth);
  return sgr.size();
}

// The cursor moves the renderer chooses from, with their exact lengths.
class Mover {
 public:
  explicit Mover(std::string& out) : out_(out) {}

  // Appends the shortest sequence that takes the cursor from (from_row, from_column), either
  // kUnknown, to (row, column); returns its length.
  static int Cost(int from_row, int from_column, int row, int column) {
    return static_cast<int>(Choose(from_row, from_column, row, column).size());
  }
  void Move(int from_row, int from_column, int row, int column) {
    out_ += Choose(from_row, from_column, row, column);
  }

 private:
  static std::string Csi(int value, char final) {
    std::string s = "\x1b[";
    if (value != 1) AppendDecimal(s, value);
    s += final;
    return s;
  }
  static std::string Absolute(int row, int column) {
    std::string s = "\x1b[";
    if (row != 1 || column != 1) AppendDecimal(s, row);
    if (column != 1) {
      s += ';';
      AppendDecimal(s, column);
    }
    s += 'H';
    return s;
  }
  static std::string Choose(int from_row, int from_column, int row, int column) {
    if (from_row == row && from_column == column) return {};  // the common case: the next cell
    std::string best = Absolute(row, column);
    if (from_row == ShownScreen::kUnknown || from_column == ShownScreen::kUnknown) return best;
    const auto consider = [&best](std::string candidate) {
      if (candidate.size() < best.size()) best = std::move(candidate);
    };
    if (row == from_row) {
      if (column > from_column) consider(Csi(column - from_column, 'C'));
      if (column < from_column) consider(Csi(from_column - column, 'D'));
      if (column == 1) consider("\r");
    } else if (column == from_column) {
      if (row > from_row) consider(Csi(row - from_row, 'B'));
      if (row < from_row) consider(Csi(from_row - row, 'A'));
    } else if (column == 1 && row == from_row + 1) {
      // The line feed cannot scroll: the row below is on the screen.
      consider("\r\n");
    }
    return best;
  }

  std::string& out_;
};

}  // namespace

void RenderFrame(ShownScreen& shown, const machine::CellBytes& cells,
                 const RenderSettings& settings, std::string& out) {
  const std::size_t frame_start = out.size();
  out += kBeginSynchronized;
  const std::size_t body_start = out.size();

  if (settings.redraw == Redraw::Full || !shown.known || shown.size != settings.size) {
    shown.Forget();
    shown.size = settings.size;
    // Clears what lies beyond the 80 x 50 cells in a larger terminal, in its own colours.
    out += kResetColors;
    out += kClearScreen;
  }
  const bool draw_all = !shown.known;

  const int rows = std::min(machine::kScreenRows, settings.size.rows);
  const int columns = std::min(machine::kScreenColumns, settings.size.columns);
  Mover mover(out);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const VisibleCell want = CellAt(cells, row, column, settings.blink);
      VisibleCell& cell = shown.cells[Index(row, column)];
      if (!draw_all && cell == want) continue;

      // The cells skipped since the cursor are unchanged: on the same row, rewriting them in the
      // colours in force can be shorter than moving over them.
      const int move_cost = Mover::Cost(shown.cursor_row, shown.cursor_column, row, column);
      bool rewrote = false;
      if (shown.cursor_row == row && shown.cursor_column != ShownScreen::kUnknown &&
          shown.cursor_column < column && column - shown.cursor_column < move_cost) {
        std::size_t rewrite_cost = 0;
        bool fits = true;
        for (int gap = shown.cursor_column; gap < column && fits; ++gap) {
          const VisibleCell& skipped = shown.cells[Index(row, gap)];
          fits = ChangeFor(skipped, shown.foreground, shown.background).empty();
          rewrite_cost += Glyph(skipped, settings.charset).size();
        }
        if (fits && rewrite_cost < static_cast<std::size_t>(move_cost)) {
          for (int gap = shown.cursor_column; gap < column; ++gap) {
            out += Glyph(shown.cells[Index(row, gap)], settings.charset);
          }
          rewrote = true;
        }
      }
      if (!rewrote) mover.Move(shown.cursor_row, shown.cursor_column, row, column);

      const ColorChange change = ChangeFor(want, shown.foreground, shown.background);
      AppendColorSgr(out, change.foreground, change.background, settings.depth);
      if (change.foreground != kNoColor) shown.foreground = change.foreground;
      if (change.background != kNoColor) shown.background = change.background;

      out += Glyph(want, settings.charset);
      cell = want;
      shown.cursor_row = row;
      // In the last column the cursor stays put (or waits to wrap, where auto-wrap is on): it
      // is moved explicitly before the next character either way.
      shown.cursor_column = column < settings.size.columns ? column + 1 : ShownScreen::kUnknown;
    }
  }
  shown.known = true;

  if (out.size() == body_start) {
    out.resize(frame_start);
    return;
  }
  out += kEndSynchronized;
}

std::size_t LeastFrameBytes(const ShownScreen& shown, const machine::CellBytes& cells,
                            const RenderSettings& settings) {
  const bool draw_all =
      settings.redraw == Redraw::Full || !shown.known || shown.size != settings.size;
  int foreground = draw_all ? kNoColor : shown.foreground;
  int background = draw_all ? kNoColor : shown.background;
  std::size_t bytes = 0;
  const int rows = std::min(machine::kScreenRows, settings.size.rows);
  const int columns = std::min(machine::kScreenColumns, settings.size.columns);
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const VisibleCell want = CellAt(cells, row, column, settings.blink);
      if (!draw_all && shown.cells[Index(row, column)] == want) continue;
      const ColorChange change = ChangeFor(want, foreground, background);
      if (!change.empty()) bytes += SgrLength(change, settings.depth);
      if (change.foreground != kNoColor) foreground = change.foreground;
      if (change.background != kNoColor) background = change.background;
      bytes += Glyph(want, settings.charset).size();
    }
  }
  return bytes;
}

}  // namespace platform::terminal
