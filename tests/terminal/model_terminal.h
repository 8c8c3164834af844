#pragma once

// A small model of a terminal for the tests: it reads the control sequences the renderer sends
// (cursor moves, SGR colours, erase, modes, UTF-8 text), keeps the grid of cells, and notes
// every wrap and scroll, which the renderer must never cause. Auto-wrap starts on, as in a
// terminal that ignores the request to turn it off.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"
#include "platform/terminal/frame_renderer.h"

namespace terminal_test {

struct ModelColor {
  enum class Kind : uint8_t { Default, Palette, Rgb };
  Kind kind = Kind::Default;
  uint32_t value = 0;
  friend bool operator==(const ModelColor&, const ModelColor&) = default;
};

std::string Describe(const ModelColor& color);

struct ModelCell {
  char32_t glyph = U' ';
  ModelColor foreground;
  ModelColor background;
};

class ModelTerminal {
 public:
  ModelTerminal(int columns, int rows);

  void Feed(std::string_view bytes);

  const ModelCell& at(int row, int column) const {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }
  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int wraps() const { return wraps_; }
  int scrolls() const { return scrolls_; }
  bool synchronized() const { return synchronized_; }
  bool alternate_screen() const { return alternate_screen_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool auto_wrap() const { return auto_wrap_; }
  // The window's title (OSC 0 and 2), and those pushed on xterm's title stack (CSI 22 t).
  const std::string& title() const { return title_; }
  std::size_t titles_pushed() const { return titles_.size(); }
  // The mouse and focus reporting modes set now (9, 1000, 1002, 1003, 1004, 1005, 1006, 1015).
  const std::vector<int>& reporting_modes() const { return reporting_modes_; }
  // Palette entries set (OSC 4) and not reset since (OSC 104, all or those it names), as
  // "entry=colour".
  const std::vector<std::string>& palette_set() const { return palette_set_; }
  // Questions asked (DA1, DSR, XTVERSION, DECRQM, DECRQSS, XTGETTCAP): the model answers none.
  int questions() const { return questions_; }
  // Shows the cells as the last whole frame (a synchronized update) left them: the last
  // picture drawn, after the terminal has been cleared and given back.
  void ShowLastFrame() { cells_ = last_frame_; }
  // Unknown sequences or malformed UTF-8 met so far.
  const std::vector<std::string>& oddities() const { return oddities_; }

 private:
  void Csi(std::string_view parameters, char final_byte);
  void Osc(std::string_view command);
  void Sgr(const std::vector<int>& parameters);
  void Print(char32_t glyph);
  void LineFeed();
  ModelCell& cell(int row, int column) {
    return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
  }

  int columns_;
  int rows_;
  std::vector<ModelCell> cells_;
  std::vector<ModelCell> last_frame_ = cells_;
  std::vector<int> reporting_modes_;
  std::vector<std::string> palette_set_;
  int questions_ = 0;
  int row_ = 1;
  int column_ = 1;
  bool pending_wrap_ = false;
  ModelColor foreground_;
  ModelColor background_;
  bool synchronized_ = false;
  bool alternate_screen_ = false;
  bool cursor_visible_ = true;
  bool auto_wrap_ = true;
  int wraps_ = 0;
  int scrolls_ = 0;
  std::string title_ = "shell";
  std::vector<std::string> titles_;
  std::vector<std::string> oddities_;
  std::string pending_;  // an unfinished sequence or character from the last Feed
};

// The colour a terminal should hold for display colour `color` at `depth`.
ModelColor ExpectedColor(int color, platform::terminal::ColorDepth depth);

// How a cell of the text screen should look in a terminal: its glyph, and display colours 0-15.
struct ExpectedLook {
  static constexpr int kAnyInk = -1;  // no ink shows: any foreground will do
  char32_t glyph = U' ';
  int foreground = kAnyInk;
  int background = 0;
};
ExpectedLook LookOf(uint8_t character, uint8_t attribute, platform::terminal::BlinkPhase blink,
                    platform::terminal::Charset charset);

// Where the 80 x 50 screen should stand in a terminal: centred when it is larger, at the top
// left of a smaller one. Offsets in cells.
struct ScreenPlace {
  int row_offset = 0;
  int column_offset = 0;
};
ScreenPlace PlaceIn(int columns, int rows);

// Compares every cell of the model with what `cells` should look like, centred in a larger
// terminal with black blanks around it; returns the first few differences, one a line, or ""
// when every cell fits.
std::string CompareWithCells(const ModelTerminal& terminal, const machine::CellBytes& cells,
                             platform::terminal::BlinkPhase blink,
                             platform::terminal::ColorDepth depth,
                             platform::terminal::Charset charset);

}  // namespace terminal_test
