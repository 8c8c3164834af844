#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace machine {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 50;
inline constexpr int kTextAreaRows = 49;  // rows 1 to 49 scroll; row 50 never does
inline constexpr int kCellBytes = kScreenColumns * kScreenRows * 2;

// Byte offset of a cell's character in the cell memory; its attribute byte follows it.
constexpr int CellOffset(int row, int column) {
  return (row - 1) * kScreenColumns * 2 + (column - 1) * 2;
}

using CellBytes = std::array<uint8_t, kCellBytes>;

// The device behind the text screen: a terminal, a window or nothing at all. The screen calls
// it when the show changes the display mode; every device shows the same cell memory.
class DisplayDevice {
 public:
  virtual ~DisplayDevice() = default;
  // Makes the device show `columns` x `rows` cells, or ends the program with "Illegal function
  // call" when it cannot.
  virtual void EnterTextMode(int columns, int rows) = 0;
};

enum class Newline : uint8_t { No, Yes };

// The 80 x 50 colour text screen: cell memory, cursor and current colours. Printing and direct
// byte access share the one cell memory. The show thread is the only writer; a renderer thread
// may read the cells at any moment through CopyCells, which is why every byte is an atomic
// (relaxed stores compile to plain moves).
class TextScreen {
 public:
  TextScreen() = default;
  explicit TextScreen(DisplayDevice* device) : device_(device) {}
  // The device is chosen after the screen exists when the device shows this screen.
  void SetDevice(DisplayDevice* device) { device_ = device; }
  TextScreen(const TextScreen&) = delete;
  TextScreen& operator=(const TextScreen&) = delete;

  // Back to the state the machine starts in: every cell byte 0, not in text mode, the cursor
  // home, white on black. The device stays. For a run that starts the show over.
  void Reset();
  void SetTextMode(int columns, int rows);
  void ClearScreen();
  // Inline with their checks: the colour band sets a colour and prints one character for each
  // of 3,920 cells a step, 26 million of each in a show, and calls that went out of line were
  // a third of a simulated show's time natively and more in the page's build.
  void SetColour(int foreground) { SetColour(foreground, settings_.background); }
  void SetColour(int foreground, int background) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
      RefuseColour(foreground, background);
    }
    settings_.foreground = foreground;
    settings_.background = background;
    settings_.attribute = Attribute(foreground, background);
  }
  void MoveCursor(int row, int column);
  void PrintText(std::string_view text, Newline newline) {
    // One character with room left in its row, as PrintWrapping would print it: nothing to wrap
    // or scroll.
    if (text.size() == 1 && newline == Newline::No && settings_.cursor_column <= kScreenColumns) {
      PutAtCursor(text[0]);
      return;
    }
    PrintWrapping(text, newline);
  }
  int ReadCellByte(int offset) const;
  void WriteCellByte(int offset, int value);

  int cursor_row() const { return settings_.cursor_row; }
  int cursor_column() const { return settings_.cursor_column; }
  int foreground() const { return settings_.foreground; }
  int background() const { return settings_.background; }
  uint8_t current_attribute() const { return settings_.attribute; }
  bool in_text_mode() const { return settings_.in_text_mode; }

  // The text mode, the cursor and the colours: with the cells, all the screen holds but its
  // device.
  struct Settings {
    bool in_text_mode = false;
    int cursor_row = 1;
    int cursor_column = 1;
    int foreground = 7;
    int background = 0;
    uint8_t attribute = Attribute(7, 0);
  };
  // What a run that starts over from an act's start takes the screen up from.
  struct State {
    CellBytes cells{};
    Settings settings;
  };
  State Save() const { return {Cells(), settings_}; }
  void Restore(const State& state);

  // Any thread: a copy of the whole cell memory. Cells written meanwhile may show either value.
  void CopyCells(std::span<uint8_t, kCellBytes> out) const;
  CellBytes Cells() const;

  // The attribute for a foreground 0-31 (16 and up blink) and a background 0-15.
  static constexpr uint8_t Attribute(int foreground, int background) {
    return static_cast<uint8_t>((foreground % 16) + 16 * (background % 8) +
                                (foreground >= 16 ? 128 : 0));
  }

 private:
  void Put(int offset, uint8_t value) {
    cells_[static_cast<std::size_t>(offset)].store(value, std::memory_order_relaxed);
  }
  // One character at the cursor, in the current colours, and the cursor one column on.
  void PutAtCursor(char c) {
    const int offset = CellOffset(settings_.cursor_row, settings_.cursor_column);
    Put(offset, static_cast<uint8_t>(c));
    Put(offset + 1, settings_.attribute);
    ++settings_.cursor_column;
  }
  [[noreturn]] static void RefuseColour(int foreground, int background);
  // Any text: a new row first where it does not fit in the rest of this one, each character
  // past the row's end on the next, scrolling below row 49.
  void PrintWrapping(std::string_view text, Newline newline);
  void NewLine();
  void ScrollTextArea();
  void FillCells(int first_row, int last_row, uint8_t attribute);

  DisplayDevice* device_ = nullptr;
  std::array<std::atomic<uint8_t>, kCellBytes> cells_{};
  Settings settings_;
};

}  // namespace machine
