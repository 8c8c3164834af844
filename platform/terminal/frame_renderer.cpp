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

// Visits the cells a frame may write in the terminal's row `row`, in order:
// `screen(row, column, want, index)` for the screen's cells there that differ from those shown
// (every one where `all_cells`; `index` into ShownScreen::cells), and where `with_surround`,
// `surround(row, column)` for each cell of the row around the screen.
template <typename ScreenCell, typename SurroundCell>
void VisitRow(const ShownScreen& shown, const machine::CellBytes& cells,
              const RenderSettings& settings, int row, bool with_surround, bool all_cells,
              ScreenCell&& screen, SurroundCell&& surround) {
  const TerminalSize size = settings.size;
  const ScreenOrigin origin = OriginIn(size);
  const int screen_row = row - origin.row_offset;
  const int columns = std::min(machine::kScreenColumns, size.columns);
  const auto surround_span = [&](int from, int to) {
    if (!with_surround) return;
    for (int column = from; column <= to; ++column) surround(row, column);
  };
  if (screen_row < 1 || screen_row > std::min(machine::kScreenRows, size.rows)) {
    surround_span(1, size.columns);
    return;
  }
  surround_span(1, origin.column_offset);
  for (int screen_column = 1; screen_column <= columns; ++screen_column) {
    const VisibleCell want = CellAt(cells, screen_row, screen_column, settings.blink);
    const std::size_t index = Index(screen_row, screen_column);
    if (!all_cells && shown.cells[index] == want) continue;
    screen(row, screen_column + origin.column_offset, want, index);
  }
  surround_span(origin.column_offset + columns + 1, size.columns);
}

// Whether the screen's row `screen_row` shows anything but `cells` in the columns that fit.
bool RowDiffers(const ShownScreen& shown, const machine::CellBytes& cells,
                const RenderSettings& settings, int screen_row) {
  const int columns = std::min(machine::kScreenColumns, settings.size.columns);
  for (int column = 1; column <= columns; ++column) {
    if (shown.cells[Index(screen_row, column)] != CellAt(cells, screen_row, column, settings.blink))
      return true;
  }
  return false;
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
    shown.cells.fill(kUnknownCell);
    shown.surround_row = 1;
    // No clear: every cell is written below, which spares a flash of the terminal's own
    // background where synchronized output is not understood (xterm).
    out += kResetColors;
  }
  shown.known = true;
  const std::size_t budget_start = out.size();
  const auto spent = [&] { return out.size() - budget_start >= settings.budget_bytes; };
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
  const auto screen_cell = [&](int row, int column, const VisibleCell& want, std::size_t index) {
    write(row, column, want, &shown.cells[index]);
  };
  const auto surround_cell = [&](int row, int column) { write(row, column, kSurround, nullptr); };

  // Each row brought up to date is stamped with this update's number.
  ++shown.update;
  const int row_offset = OriginIn(settings.size).row_offset;
  const auto stamp = [&](int row) {
    const int screen_row = row - row_offset;
    if (screen_row >= 1 && screen_row <= machine::kScreenRows) {
      shown.updated_in[static_cast<std::size_t>(screen_row - 1)] = shown.update;
    }
  };
  // A full redraw goes in the terminal's order, the surround with the screen's cells in each
  // row, from the row the last update stopped at.
  if (shown.surround_row > 0) {
    int row = shown.surround_row;
    for (; row <= settings.size.rows && (row == shown.surround_row || !spent()); ++row) {
      VisitRow(shown, cells, settings, row, true, false, screen_cell, surround_cell);
      stamp(row);
    }
    shown.surround_row = row <= settings.size.rows ? row : 0;
  }
  // Then the screen's rows that changed, the longest up to date first (in screen order where
  // they were brought up to date together, as after every update that sent all): no row waits
  // for more than the others' turns.
  const int rows = std::min(machine::kScreenRows, settings.size.rows);
  std::array<int, machine::kScreenRows> order{};
  for (int row = 1; row <= rows; ++row) order[static_cast<std::size_t>(row - 1)] = row;
  std::stable_sort(order.begin(), order.begin() + rows, [&shown](int a, int b) {
    return shown.updated_in[static_cast<std::size_t>(a - 1)] <
           shown.updated_in[static_cast<std::size_t>(b - 1)];
  });
  shown.behind = shown.surround_row > 0;
  for (int turn = 0; turn < rows; ++turn) {
    const int screen_row = order[static_cast<std::size_t>(turn)];
    if (spent()) {
      for (int rest = turn; rest < rows && !shown.behind; ++rest) {
        shown.behind = RowDiffers(shown, cells, settings, order[static_cast<std::size_t>(rest)]);
      }
      break;
    }
    VisitRow(shown, cells, settings, screen_row + row_offset, false, false, screen_cell,
             surround_cell);
    stamp(screen_row + row_offset);
  }

  if (out.size() == body_start) {
    out.resize(frame_start);
    return;
  }
  out += kEndSynchronized;
}

std::size_t LeastFrameBytes(const ShownScreen& shown, const machine::CellBytes& cells,
                            const RenderSettings& settings) {
  const bool draw_all = MustRedrawAll(shown, settings);
  const ScreenOrigin origin = OriginIn(settings.size);
  const int first_row = draw_all ? 1 : origin.row_offset + 1;
  const int last_row = draw_all
                           ? settings.size.rows
                           : origin.row_offset + std::min(machine::kScreenRows, settings.size.rows);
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
  for (int row = first_row; row <= last_row; ++row) {
    VisitRow(
        shown, cells, settings, row, draw_all, draw_all,
        [&](int, int, const VisibleCell& want, std::size_t) { count(want); },
        [&](int, int) { count(kSurround); });
  }
  return bytes;
}

}  // namespace platform::terminal
