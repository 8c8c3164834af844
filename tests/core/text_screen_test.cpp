/*
 * Checks how the text screen stores, colours, wraps and scrolls characters on an 80 by 50 page,
 * reading the results back byte by byte. Most tests use a fixture whose screen is already in the
 * text mode; they usually fill the rows with known marks, place the cursor, print, and then
 * compare rows, attributes and cursor position. Printing depends on state left by earlier calls,
 * namely the cursor and the current colours, so the order of calls within a test matters. Tests of
 * the mode switch and of the display device build a screen of their own, because they need one
 * that has not yet entered the mode.
 */
#include "machine/text_screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "machine/fatal_error.h"

namespace {

using machine::CellOffset;
using machine::Newline;
using machine::TextScreen;

class TextScreenTest : public ::testing::Test {
 protected:
  TextScreenTest() { screen.SetTextMode(80, 50); }

  // A cell is two bytes, the character at the even offset and its attribute right after it, hence
  // the + 1 in Attr.
  int Char(int row, int column) const { return screen.ReadCellByte(CellOffset(row, column)); }
  int Attr(int row, int column) const { return screen.ReadCellByte(CellOffset(row, column) + 1); }
  std::string Row(int row) const {
    std::string text;
    for (int column = 1; column <= 80; ++column) text += static_cast<char>(Char(row, column));
    return text;
  }
  // The column may read 81: a print that ends in column 80 leaves the cursor past the edge, and
  // the newline is taken only when more text comes.
  std::pair<int, int> Cursor() const { return {screen.cursor_row(), screen.cursor_column()}; }

  // Row r holds the letter 'A' + r % 26 in every cell, in attribute r: a scroll shows at once.
  void MarkRows() {
    // The marks go in through WriteCellByte, which moves neither cursor nor colours. Rows 26 apart
    // share a letter (1 and 27 are both 'B'), but neighbours always differ, so a scroll by one row
    // cannot go unnoticed.
    for (int row = 1; row <= 50; ++row) {
      for (int column = 1; column <= 80; ++column) {
        screen.WriteCellByte(CellOffset(row, column), 'A' + row % 26);
        screen.WriteCellByte(CellOffset(row, column) + 1, row);
      }
    }
  }
  static std::string Marked(int row) { return std::string(80, static_cast<char>('A' + row % 26)); }

  TextScreen screen;
};

TEST_F(TextScreenTest, TextModeAndClear) {
  TextScreen fresh;
  // Set before the mode, so that row 50, which takes the current colours (2 + 16 = 18), can be
  // told from the other rows, which get 7.
  fresh.SetColour(2, 1);
  fresh.SetTextMode(80, 50);
  EXPECT_TRUE(fresh.in_text_mode());
  for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
    EXPECT_EQ(fresh.ReadCellByte(offset), ' ') << offset;
    // Rows 1 to 49 in light grey on black, row 50 in the current colours.
    EXPECT_EQ(fresh.ReadCellByte(offset + 1), offset < CellOffset(50, 1) ? 7 : 2 + 16) << offset;
  }
  EXPECT_EQ(fresh.foreground(), 2);
  EXPECT_EQ(fresh.background(), 1);

  // Already in the mode: nothing changes.
  fresh.MoveCursor(10, 10);
  fresh.PrintText("kept", Newline::No);
  // A second clear here would wipe the text and send the cursor home, so the text and the cursor
  // are checked after it.
  fresh.SetTextMode(80, 50);
  EXPECT_EQ(fresh.ReadCellByte(CellOffset(10, 10)), 'k');
  EXPECT_EQ(fresh.cursor_row(), 10);
  EXPECT_EQ(fresh.cursor_column(), 14);

  fresh.SetColour(4, 6);
  // Unlike the mode switch, clearing paints all 50 rows in the current colours, here 4 + 96 = 100.
  fresh.ClearScreen();
  for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
    EXPECT_EQ(fresh.ReadCellByte(offset), ' ');
    EXPECT_EQ(fresh.ReadCellByte(offset + 1), 4 + 16 * 6);
  }
  EXPECT_EQ(fresh.cursor_row(), 1);
  EXPECT_EQ(fresh.cursor_column(), 1);
}

// A run that starts the show over finds the screen as the machine starts: the same cells, modes
// and colours as a new one, and the device asked for the text mode again.
TEST(TextScreenReset, LeavesTheScreenAsNewAndKeepsTheDevice) {
  class Counting : public machine::DisplayDevice {
   public:
    void EnterTextMode(int, int) override { ++calls; }
    int calls = 0;
  };
  // Declared before the screen that is given its address, so it is destroyed after it.
  Counting device;
  TextScreen screen(&device);
  screen.SetTextMode(80, 50);
  screen.SetColour(20, 3);
  screen.MoveCursor(30, 5);
  screen.PrintText("left over", Newline::Yes);
  screen.Reset();

  const TextScreen fresh;
  EXPECT_EQ(screen.Cells(), fresh.Cells());
  EXPECT_FALSE(screen.in_text_mode());
  EXPECT_EQ(std::pair(screen.cursor_row(), screen.cursor_column()), std::pair(1, 1));
  EXPECT_EQ(std::pair(screen.foreground(), screen.background()), std::pair(7, 0));
  EXPECT_EQ(screen.current_attribute(), fresh.current_attribute());
  screen.SetTextMode(80, 50);
  // One call from each SetTextMode: the reset cleared the mode flag, so the second request reaches
  // the device instead of being skipped.
  EXPECT_EQ(device.calls, 2);
}

TEST_F(TextScreenTest, OneCharacterPrintsFillTheTextAreaAndRow50WithoutScrolling) {
  screen.SetColour(14);
  // Runs through the 94 codes 33 to 126. As 94 is not a multiple of 80, neighbouring rows differ:
  // row 1 starts with code 33, row 2 with 113.
  const auto character = [](int i) { return static_cast<char>(33 + i % 94); };
  for (int i = 0; i < 3'920; ++i) screen.PrintText(std::string(1, character(i)), Newline::No);
  // 3,920 is 49 rows of 80. The last character leaves its newline pending, so nothing has scrolled
  // yet.
  EXPECT_EQ(Cursor(), std::make_pair(49, 81));
  for (int i = 0; i < 3'920; ++i) {
    const int row = i / 80 + 1;
    const int column = i % 80 + 1;
    ASSERT_EQ(Char(row, column), character(i)) << row << "," << column;
    ASSERT_EQ(Attr(row, column), 14);
  }
  EXPECT_EQ(Row(50), std::string(80, ' '));

  screen.SetColour(3);
  // Moving the cursor drops the pending newline; otherwise the next print would scroll the text
  // area.
  screen.MoveCursor(50, 1);
  const std::string last(80, '=');
  screen.PrintText(last, Newline::No);
  EXPECT_EQ(Cursor(), std::make_pair(50, 81));
  EXPECT_EQ(Row(50), last);
  EXPECT_EQ(Attr(50, 80), 3);
  EXPECT_EQ(Char(1, 1), character(0));  // still nothing scrolled

  // One more character takes the newline: the text area scrolls once, row 50 stays.
  const std::string row2 = Row(2);
  screen.PrintText("!", Newline::No);
  EXPECT_EQ(Row(1), row2);
  EXPECT_EQ(Row(49), "!" + std::string(79, ' '));
  EXPECT_EQ(Row(50), last);
  EXPECT_EQ(Cursor(), std::make_pair(49, 2));
}

TEST_F(TextScreenTest, AGreetingAtColumn66EndsInColumn80WithoutANewline) {
  // Fifteen characters from column 66 end in column 66 + 15 - 1 = 80, the last start that fits.
  const std::string greeting = "HELLO WORLD !!!";
  for (const int row : {1, 25, 49, 50}) {
    SCOPED_TRACE(row);
    MarkRows();
    screen.MoveCursor(row, 66);
    screen.PrintText(greeting, Newline::No);
    EXPECT_EQ(Cursor(), std::make_pair(row, 81));
    for (int r = 1; r <= 50; ++r) {
      EXPECT_EQ(Row(r), r == row ? Marked(r).substr(0, 65) + greeting : Marked(r)) << r;
    }
  }
}

TEST_F(TextScreenTest, ATextThatDoesNotFitStartsOnANewLine) {
  struct Case {
    int row = 0;
    int column = 0;
    int length = 0;
    std::pair<int, int> first_cell;
    std::pair<int, int> cursor_after;
    bool scrolls = false;
  };
  // A text fits if column + length - 1 is at most 80: from column 70, 11 characters end at 80 and
  // stay, 20 would end at 89 and move down whole. From column 1 a new line would not help, so 100
  // characters fill row 10 and put 20 on row 11.
  const std::vector<Case> cases = {
      {10, 70, 20, {11, 1}, {11, 21}, false},
      {10, 70, 11, {10, 70}, {10, 81}, false},  // fits exactly
      {10, 1, 100, {10, 1}, {11, 21}, false},   // from column 1 it wraps instead
      {49, 70, 20, {49, 1}, {49, 21}, true},
      {50, 70, 20, {49, 1}, {49, 21}, true},
      {50, 2, 80, {49, 1}, {49, 81}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.column << " x" << c.length);
    MarkRows();
    screen.MoveCursor(c.row, c.column);
    screen.PrintText(std::string(static_cast<std::size_t>(c.length), '#'), Newline::No);
    EXPECT_EQ(Char(c.first_cell.first, c.first_cell.second), '#');
    if (c.first_cell.second > 1) {
      EXPECT_NE(Char(c.first_cell.first, c.first_cell.second - 1), '#');
    }
    if (!c.scrolls && c.first_cell != std::make_pair(c.row, c.column)) {
      EXPECT_NE(Char(c.row, c.column), '#');  // nothing left behind on the old row
    }
    EXPECT_EQ(Cursor(), c.cursor_after);
    // Marked(2) in row 1 means exactly one scroll; two would bring up Marked(3).
    EXPECT_EQ(Row(1), c.scrolls ? Marked(2) : Marked(1));
    EXPECT_EQ(Row(50), Marked(50));
  }
}

TEST_F(TextScreenTest, ANewlineFromRow49Or50ScrollsRows1To49AndNeverRow50) {
  for (const int row : {49, 50}) {
    SCOPED_TRACE(row);
    MarkRows();
    screen.SetColour(3, 2);
    screen.MoveCursor(row, 5);
    // The empty text leaves the newline as the only effect to be seen.
    screen.PrintText("", Newline::Yes);
    for (int r = 1; r <= 48; ++r) EXPECT_EQ(Row(r), Marked(r + 1)) << r;
    EXPECT_EQ(Row(49), std::string(80, ' '));
    // The row scrolled in takes the current colours, 3 + 32 = 35, not those of the row it
    // replaces.
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(Attr(49, column), 3 + 16 * 2);
    EXPECT_EQ(Row(50), Marked(50));
    EXPECT_EQ(Attr(50, 1), 50);
    EXPECT_EQ(Cursor(), std::make_pair(49, 1));
  }
  MarkRows();
  screen.MoveCursor(48, 80);
  // The character fills column 80, yet the cursor goes down one row only: the pending newline and
  // the requested one count as one. Two would have scrolled row 1 away.
  screen.PrintText("x", Newline::Yes);
  EXPECT_EQ(Row(1), Marked(1));
  EXPECT_EQ(Cursor(), std::make_pair(49, 1));
}

TEST_F(TextScreenTest, Attributes) {
  struct Case {
    int foreground = 0;
    int background = 0;
    int attribute = 0;
  };
  // The attribute is foreground modulo 16, plus 16 times background modulo 8, plus 128 when the
  // foreground is 16 or more. So 20 on 3 gives 4 + 48 + 128 = 180, and background 9 counts as 1: 5
  // + 16 = 21.
  const std::vector<Case> cases = {
      {7, 0, 7},     {0, 0, 0},  {16, 0, 128},  // 16 is black, blinking
      {31, 15, 255}, {5, 9, 21}, {15, 7, 127}, {20, 3, 180},
  };
  for (const Case& c : cases) {
    screen.SetColour(c.foreground, c.background);
    EXPECT_EQ(screen.current_attribute(), c.attribute) << c.foreground << "/" << c.background;
    screen.MoveCursor(1, 1);
    screen.PrintText("#", Newline::No);
    EXPECT_EQ(Attr(1, 1), c.attribute) << c.foreground << "/" << c.background;
  }
  screen.SetColour(1, 4);
  screen.SetColour(2);  // keeps the background
  EXPECT_EQ(screen.current_attribute(), 2 + 16 * 4);
  EXPECT_EQ(screen.background(), 4);
}

TEST_F(TextScreenTest, WriteCellByteStoresTheLow8Bits) {
  // Values wrap modulo 256 rather than being refused or clamped: 300 - 256 = 44, and -1 becomes
  // 255.
  const std::vector<std::pair<int, int>> cases = {
      {0, 0}, {255, 255}, {-1, 255}, {256, 0}, {300, 44}, {511, 255}, {-256, 0}, {65'535, 255},
  };
  screen.SetColour(5, 1);
  screen.MoveCursor(7, 9);
  for (const auto& [value, stored] : cases) {
    // A character byte, an attribute byte (odd offset) and the last byte of the page.
    for (const int offset : {0, 101, 7'999}) {
      screen.WriteCellByte(offset, value);
      EXPECT_EQ(screen.ReadCellByte(offset), stored) << value << " at " << offset;
    }
  }
  EXPECT_EQ(Cursor(), std::make_pair(7, 9));
  EXPECT_EQ(screen.current_attribute(), 5 + 16);
}

TEST_F(TextScreenTest, OutOfRangeValuesAreIllegalFunctionCalls) {
  // Mostly the first value beyond each limit, on both sides where there are two. All calls share
  // one screen, so a refused call must leave it usable for the next.
  const std::vector<std::pair<std::string, std::function<void(TextScreen&)>>> calls = {
      {"SetColour(32)", [](TextScreen& s) { s.SetColour(32); }},
      {"SetColour(-1)", [](TextScreen& s) { s.SetColour(-1); }},
      {"SetColour(1, 16)", [](TextScreen& s) { s.SetColour(1, 16); }},
      {"SetColour(1, -1)", [](TextScreen& s) { s.SetColour(1, -1); }},
      {"MoveCursor(0, 1)", [](TextScreen& s) { s.MoveCursor(0, 1); }},
      {"MoveCursor(51, 1)", [](TextScreen& s) { s.MoveCursor(51, 1); }},
      {"MoveCursor(1, 0)", [](TextScreen& s) { s.MoveCursor(1, 0); }},
      {"MoveCursor(1, 81)", [](TextScreen& s) { s.MoveCursor(1, 81); }},
      {"ReadCellByte(-1)", [](TextScreen& s) { s.ReadCellByte(-1); }},
      {"ReadCellByte(8000)", [](TextScreen& s) { s.ReadCellByte(8'000); }},
      {"WriteCellByte(-1)", [](TextScreen& s) { s.WriteCellByte(-1, 0); }},
      {"WriteCellByte(8000)", [](TextScreen& s) { s.WriteCellByte(8'000, 0); }},
      {"SetTextMode(80, 25)", [](TextScreen& s) { s.SetTextMode(80, 25); }},
      {"SetTextMode(40, 50)", [](TextScreen& s) { s.SetTextMode(40, 50); }},
  };
  for (const auto& [name, call] : calls) {
    try {
      call(screen);
      // Records the failure without leaving the loop, so the remaining calls are still tried.
      ADD_FAILURE() << name << " was accepted";
    } catch (const machine::FatalError& error) {
      EXPECT_EQ(error.message(), machine::kIllegalFunctionCall) << name;
    }
  }
  // The edges are fine, and nothing above changed the colours or the cursor.
  EXPECT_NO_THROW(screen.SetColour(31, 15));
  EXPECT_NO_THROW(screen.MoveCursor(50, 80));
  EXPECT_NO_THROW(screen.MoveCursor(1, 1));
}

TEST(TextScreenDevice, ADeviceThatCannotShow80x50StopsTheShow) {
  class Refusing : public machine::DisplayDevice {
   public:
    void EnterTextMode(int columns, int rows) override {
      // Counted before the throw, since nothing after it runs.
      ++calls;
      throw machine::FatalError(
          machine::kIllegalFunctionCall,
          "EnterTextMode(" + std::to_string(columns) + ", " + std::to_string(rows) + ")");
    }
    int calls = 0;
  };
  Refusing device;
  TextScreen screen(&device);
  try {
    screen.SetTextMode(80, 50);
    ADD_FAILURE() << "the mode was set";
  } catch (const machine::FatalError& error) {
    EXPECT_EQ(error.message(), machine::kIllegalFunctionCall);
  }
  EXPECT_EQ(device.calls, 1);
  // The mode flag may be set only once the device has accepted; set earlier, it would make a later
  // SetTextMode look already done.
  EXPECT_FALSE(screen.in_text_mode());
}

}  // namespace
