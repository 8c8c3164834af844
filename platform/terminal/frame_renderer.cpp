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

// What a full redraw writes around the screen in a larger terminal.
constexpr VisibleCell kSurround = {' ', VisibleCell::kNoInk, 0};

bool MustRedrawAll(const ShownScreen& shown, const RenderSettings& settings) {
  return settings.redraw == Redraw::Full || !shown.known || shown.size != settings.size;
}

// Visits the cells a frame may write, in the terminal's order: `screen(row, column, want, shown)`
// for the screen's cells (the terminal's row and column, the cell wanted there, the cell shown
// there), and, for a full redraw of a larger terminal, `surround(row, column)` for each cell
// around it.
template <typename ScreenCell, typename SurroundCell>
void VisitCells(const ShownScreen& shown, const machine::CellBytes& cells,
                const RenderSettings& settings, bool draw_all, ScreenCell&& screen,
                SurroundCell&& surround) {
  const TerminalSize size = settings.size;
  const ScreenOrigin origin = OriginIn(size);
  const int rows = std::min(machine::kScreenRows, size.rows);
  const int columns = std::min(machine::kScreenColumns, size.columns);
  const auto surround_row = [&](int row, int from, int to) {
    for (int column = from; column <= to; ++column) surround(row, column);
  };
  if (draw_all) {
    for (int row = 1; row <= origin.row_offset; ++row) surround_row(row, 1, size.columns);
  }
  for (int screen_row = 1; screen_row <= rows; ++screen_row) {
    const int row = screen_row + origin.row_offset;
    if (draw_all) surround_row(row, 1, origin.column_offset);
    for (int screen_column = 1; screen_column <= columns; ++screen_column) {
      const VisibleCell want = CellAt(cells, screen_row, screen_column, settings.blink);
      const std::size_t index = Index(screen_row, screen_column);
      if (!draw_all && shown.cells[index] == want) continue;
      screen(row, screen_column + origin.column_offset, want, index);
    }
    if (draw_all) surround_row(row, origin.column_offset + columns + 1, size.columns);
  }
  if (draw_all) {
    for (int row = origin.row_offset + rows + 1; row <= size.rows; ++row) {
      surround_row(row, 1, size.columns);
    }
  }
}

}  // namespace

void RenderFrame(ShownScreen& shown, const machine::CellBytes& cells,
                 const RenderSettings& requested, std::string& out) {
  RenderSettings settings = requested;
  settings.size = {std::min(settings.size.columns, kLargestUsableSide),
                   std::min(settings.size.rows, kLargestUsableSide)};
  const std::size_t frame_start = out.size();
  out += kBeginSynchronized;
  const std::size_t body_start = out.size();

  if (MustRedrawAll(shown, settings)) {
    shown.Forget();
    shown.size = settings.size;
    // No clear: every cell is written below, which spares a flash of the terminal's own
    // background where synchronized output is not understood (xterm).
    out += kResetColors;
  }
  const bool draw_all = !shown.known;
  const int first_column = OriginIn(settings.size).column_offset + 1;

  Mover mover(out);
  // Writes `want` at the terminal's (row, column); `shown_cell` is the screen's cell there.
  const auto write = [&](int row, int column, const VisibleCell& want, VisibleCell* shown_cell) {
    // The screen's cells skipped since the cursor are unchanged: on the same row, rewriting
    // them in the colours in force can be shorter than moving over them.
    const int move_cost = Mover::Cost(shown.cursor_row, shown.cursor_column, row, column);
    bool rewrote = false;
    if (shown_cell != nullptr && shown.cursor_row == row && shown.cursor_column >= first_column &&
        shown.cursor_column < column && column - shown.cursor_column < move_cost) {
      const std::size_t row_start = Index(row - OriginIn(settings.size).row_offset, 1);
      const auto skipped = [&](int gap) -> const VisibleCell& {
        return shown.cells[row_start + static_cast<std::size_t>(gap - first_column)];
      };
      std::size_t rewrite_cost = 0;
      bool fits = true;
      for (int gap = shown.cursor_column; gap < column && fits; ++gap) {
        fits = ChangeFor(skipped(gap), shown.foreground, shown.background).empty();
        rewrite_cost += Glyph(skipped(gap), settings.charset).size();
      }
      if (fits && rewrite_cost < static_cast<std::size_t>(move_cost)) {
        for (int gap = shown.cursor_column; gap < column; ++gap) {
          out += Glyph(skipped(gap), settings.charset);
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
    if (shown_cell != nullptr) *shown_cell = want;
    shown.cursor_row = row;
    // In the last column the cursor stays put (or waits to wrap, where auto-wrap is on): it is
    // moved explicitly before the next character either way.
    shown.cursor_column = column < settings.size.columns ? column + 1 : ShownScreen::kUnknown;
  };
  VisitCells(
      shown, cells, settings, draw_all,
      [&](int row, int column, const VisibleCell& want, std::size_t index) {
        write(row, column, want, &shown.cells[index]);
      },
      [&](int row, int column) { write(row, column, kSurround, nullptr); });
  shown.known = true;

  if (out.size() == body_start) {
    out.resize(frame_start);
    return;
  }
  out += kEndSynchronized;
}

std::size_t LeastFrameBytes(const ShownScreen& shown, const machine::CellBytes& cells,
                            const RenderSettings& settings) {
  const bool draw_all = MustRedrawAll(shown, settings);
  int foreground = draw_all ? kNoColor : shown.foreground;
  int background = draw_all ? kNoColor : shown.background;
  std::size_t bytes = 0;
  const auto count = [&](const VisibleCell& want) {
    const ColorChange change = ChangeFor(want, foreground, background);
    if (!change.empty()) bytes += SgrLength(change, settings.depth);
    if (change.foreground != kNoColor) foreground = change.foreground;
    if (change.background != kNoColor) background = change.background;
    bytes += Glyph(want, settings.charset).size();
  };
  VisitCells(
      shown, cells, settings, draw_all,
      [&](int, int, const VisibleCell& want, std::size_t) { count(want); },
      [&](int, int) { count(kSurround); });
  return bytes;
}

}  // namespace platform::terminal
