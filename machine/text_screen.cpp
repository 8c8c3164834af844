/*
 * Carries out the screen's cell writes, scrolling and wrapping on one array of character and
 * attribute byte pairs. Positions and offsets are checked before anything is stored, and a bad one
 * throws FatalError with the call spelled out. Printed text goes through PrintWrapping, which
 * calls NewLine at a row's end, and that scrolls once the cursor can go no lower.
 */
#include "machine/text_screen.h"

#include <string>

#include "machine/fatal_error.h"

namespace machine {
namespace {

constexpr uint8_t kBlank = ' ';

[[noreturn]] void Refuse(std::string where) {
  throw FatalError(kIllegalFunctionCall, std::move(where));
}

std::string Call(std::string_view name, int a, int b) {
  return std::string(name) + "(" + std::to_string(a) + ", " + std::to_string(b) + ")";
}

}  // namespace

void TextScreen::FillCells(int first_row, int last_row, uint8_t attribute) {
  // The end is the start of the row after last_row, so row 50 alone covers offsets 7840 to 7999.
  for (int offset = CellOffset(first_row, 1); offset < CellOffset(last_row + 1, 1); offset += 2) {
    Put(offset, kBlank);
    Put(offset + 1, attribute);
  }
}

void TextScreen::Reset() {
  for (int offset = 0; offset < kCellBytes; ++offset) Put(offset, 0);
  // Clearing in_text_mode makes the next SetTextMode run in full, calling the device again.
  settings_ = Settings{};
}

void TextScreen::Restore(const State& state) {
  for (int offset = 0; offset < kCellBytes; ++offset) {
    Put(offset, state.cells[static_cast<std::size_t>(offset)]);
  }
  settings_ = state.settings;
}

void TextScreen::SetTextMode(int columns, int rows) {
  if (columns != kScreenColumns || rows != kScreenRows) Refuse(Call("SetTextMode", columns, rows));
  // A repeated call keeps the cells and cursor, but a wrong size is refused even then.
  if (settings_.in_text_mode) return;
  // Comes before any change here, so if the device throws, the screen is still outside text mode.
  if (device_ != nullptr) device_->EnterTextMode(columns, rows);
  settings_.in_text_mode = true;
  FillCells(1, kTextAreaRows, Attribute(7, 0));
  FillCells(kScreenRows, kScreenRows, settings_.attribute);
  settings_.cursor_row = 1;
  settings_.cursor_column = 1;
}

void TextScreen::ClearScreen() {
  FillCells(1, kScreenRows, settings_.attribute);
  settings_.cursor_row = 1;
  settings_.cursor_column = 1;
}

void TextScreen::RefuseColour(int foreground, int background) {
  Refuse(Call("SetColour", foreground, background));
}

void TextScreen::MoveCursor(int row, int column) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    Refuse(Call("MoveCursor", row, column));
  }
  settings_.cursor_row = row;
  settings_.cursor_column = column;
}

void TextScreen::ScrollTextArea() {
  // Going upwards, each byte is read from 160 further on before it is overwritten. The last source
  // is offset 7839, the end of row 49.
  for (int offset = 0; offset < CellOffset(kTextAreaRows, 1); ++offset) {
    Put(offset, cells_[static_cast<std::size_t>(offset + kScreenColumns * 2)].load(
                    std::memory_order_relaxed));
  }
  FillCells(kTextAreaRows, kTextAreaRows, settings_.attribute);
}

void TextScreen::NewLine() {
  settings_.cursor_column = 1;
  // From row 50 this also scrolls, and the cursor lands on row 49.
  if (settings_.cursor_row < kTextAreaRows) {
    ++settings_.cursor_row;
  } else {
    ScrollTextArea();
    settings_.cursor_row = kTextAreaRows;
  }
}

void TextScreen::PrintWrapping(std::string_view text, Newline newline) {
  // A text that does not fit in the rest of the row starts on a new one.
  if (static_cast<int>(text.size()) > kScreenColumns + 1 - settings_.cursor_column &&
      settings_.cursor_column != 1) {
    NewLine();
  }
  for (const char c : text) {
    // Wrapping waits for the next character, so filling column 80 of row 49 does not scroll by
    // itself.
    if (settings_.cursor_column > kScreenColumns) NewLine();
    PutAtCursor(c);
  }
  if (newline == Newline::Yes) NewLine();
}

int TextScreen::ReadCellByte(int offset) const {
  if (offset < 0 || offset >= kCellBytes) Refuse("ReadCellByte(" + std::to_string(offset) + ")");
  return cells_[static_cast<std::size_t>(offset)].load(std::memory_order_relaxed);
}

void TextScreen::WriteCellByte(int offset, int value) {
  if (offset < 0 || offset >= kCellBytes) {
    Refuse(Call("WriteCellByte", offset, value));
  }
  // Only the low eight bits are kept: 256 stores 0.
  Put(offset, static_cast<uint8_t>(value & 0xFF));
}

void TextScreen::CopyCells(std::span<uint8_t, kCellBytes> out) const {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = cells_[i].load(std::memory_order_relaxed);
}

CellBytes TextScreen::Cells() const {
  CellBytes cells{};
  CopyCells(cells);
  return cells;
}

}  // namespace machine
