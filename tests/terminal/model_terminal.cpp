/*
 * Plays the terminal's side for the renderer's tests and works out, independently of the renderer,
 * what the screen ought to show. Feed splits the byte stream into control sequences and
 * characters, hands them to Osc, Csi and Print, and keeps an unfinished piece for the next call.
 * These update one shared state: the grid, the cursor, the current colours and the modes. Input
 * the model does not know is mostly recorded as an oddity instead of stopping the parse, so a test
 * can look at the list afterwards. CompareWithCells then sets the grid against the looks that
 * LookOf, ExpectedColor and PlaceIn derive from the screen's character and attribute bytes.
 */
#include "tests/terminal/model_terminal.h"

#include <algorithm>
#include <sstream>

namespace terminal_test {

using platform::terminal::BlinkPhase;
using platform::terminal::Charset;
using platform::terminal::ColorDepth;

// Palette entries print in decimal and RGB values in hex without leading zeros, so 0x00AA00 reads
// "rgb aa00".
std::string Describe(const ModelColor& color) {
  std::ostringstream out;
  switch (color.kind) {
    case ModelColor::Kind::Default:
      return "default";
    case ModelColor::Kind::Palette:
      out << "palette " << color.value;
      break;
    case ModelColor::Kind::Rgb:
      out << "rgb " << std::hex << color.value;
      break;
  }
  return out.str();
}

// Copying cells_ into last_frame_ relies on cells_ being declared first in the class, since
// members are initialised in that order.
ModelTerminal::ModelTerminal(int columns, int rows)
    : columns_(columns),
      rows_(rows),
      cells_(static_cast<std::size_t>(columns * rows)),
      last_frame_(cells_) {}

// Input may be cut at any byte. A sequence or character that is not complete is kept from its
// first byte in pending_ and parsed again from there, with the new bytes behind it, so nothing in
// it has taken effect twice.
void ModelTerminal::Feed(std::string_view bytes) {
  std::string data = pending_ + std::string(bytes);
  pending_.clear();
  std::size_t i = 0;
  while (i < data.size()) {
    const auto byte = static_cast<uint8_t>(data[i]);
    if (byte == 0x1B) {
      if (i + 1 >= data.size()) {
        pending_ = data.substr(i);
        return;
      }
      if (data[i + 1] == ']') {
        // An operating system command, ended by BEL or ESC \\.
        const std::size_t bel = data.find('\x07', i + 2);
        const std::size_t st = data.find("\x1b\\", i + 2);
        // npos is the largest value, so the minimum is whichever terminator comes first and is
        // npos only when neither has arrived.
        const std::size_t end = std::min(bel, st);
        if (end == std::string::npos) {
          pending_ = data.substr(i);
          return;
        }
        Osc(std::string_view(data).substr(i + 2, end - i - 2));
        i = end + (end == bel ? 1 : 2);
        continue;
      }
      if (data[i + 1] == 'P') {
        // A device control string (a question: DECRQSS, XTGETTCAP), ended by ESC \.
        const std::size_t st = data.find("\x1b\\", i + 2);
        if (st == std::string::npos) {
          pending_ = data.substr(i);
          return;
        }
        const std::string_view command = std::string_view(data).substr(i + 2, st - i - 2);
        if (command.starts_with("$q") || command.starts_with("+q")) {
          ++questions_;
        } else {
          oddities_.push_back("DCS " + std::string(command));
        }
        i = st + 2;
        continue;
      }
      if (data[i + 1] != '[') {
        oddities_.push_back("ESC " + std::string(1, data[i + 1]));
        i += 2;
        continue;
      }
      std::size_t end = i + 2;
      // A CSI sequence ends at its first byte from 0x40 to 0x7E. ESC lies below that range and
      // would be skipped as a parameter, hence the separate check.
      while (end < data.size() &&
             (static_cast<uint8_t>(data[end]) < 0x40 || static_cast<uint8_t>(data[end]) > 0x7E)) {
        if (data[end] == 0x1B) break;
        ++end;
      }
      if (end >= data.size()) {
        pending_ = data.substr(i);
        return;
      }
      if (data[end] == 0x1B) {  // a sequence cut off by the next one
        i = end;
        continue;
      }
      Csi(std::string_view(data).substr(i + 2, end - i - 2), data[end]);
      i = end + 1;
      continue;
    }
    if (byte == '\r') {
      column_ = 1;
      pending_wrap_ = false;
      ++i;
      continue;
    }
    // Moves down and keeps the column; the renderer must send a carriage return as well to reach
    // column 1. Dropping the owed wrap keeps a line feed after a full row from moving down twice.
    if (byte == '\n') {
      LineFeed();
      pending_wrap_ = false;
      ++i;
      continue;
    }
    if (byte == 0x18) {  // CAN
      ++i;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) {
      oddities_.push_back("control " + std::to_string(byte));
      ++i;
      continue;
    }
    // The high bits of the lead byte give the length: 0xE2 >> 4 is 14, so three bytes. A
    // continuation byte such as 0x88 fits no case, gives 0 and is noted.
    std::size_t length = byte < 0x80       ? 1
                         : byte >> 5 == 6  ? 2
                         : byte >> 4 == 14 ? 3
                         : byte >> 3 == 30 ? 4
                                           : 0;
    if (length == 0) {
      oddities_.push_back("bad UTF-8 lead " + std::to_string(byte));
      ++i;
      continue;
    }
    if (i + length > data.size()) {
      pending_ = data.substr(i);
      return;
    }
    // Takes the payload bits of the lead byte; each further byte adds six. E2 96 88 goes 0x2,
    // 0x96, 0x2588, the full block.
    char32_t glyph = length == 1   ? byte
                     : length == 2 ? byte & 0x1F
                     : length == 3 ? byte & 0x0F
                                   : byte & 0x07;
    for (std::size_t k = 1; k < length; ++k)
      glyph = glyph << 6 | (static_cast<uint8_t>(data[i + k]) & 0x3F);
    Print(glyph);
    i += length;
  }
}

// Above the last row only the cursor moves. On the last row the grid scrolls instead: the top row
// is rotated to the bottom and blanked there in the current background, and the cursor stays.
void ModelTerminal::LineFeed() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  ++scrolls_;
  std::rotate(cells_.begin(), cells_.begin() + columns_, cells_.end());
  std::fill(cells_.end() - columns_, cells_.end(), ModelCell{U' ', {}, background_});
}

// Wrapping is deferred: a glyph in the last column leaves the cursor there and only marks a wrap
// as owed, and the next glyph carries it out. In 80 columns the 80th glyph is harmless and the
// 81st counts a wrap, so the bottom right cell can be filled without scrolling. With auto-wrap
// off, further glyphs overwrite the last column.
void ModelTerminal::Print(char32_t glyph) {
  if (pending_wrap_) {
    ++wraps_;
    column_ = 1;
    LineFeed();
    pending_wrap_ = false;
  }
  cell(row_, column_) = {glyph, foreground_, background_};
  if (column_ < columns_) {
    ++column_;
  } else if (auto_wrap_) {
    pending_wrap_ = true;
  }
}

void ModelTerminal::Osc(std::string_view command) {
  if (command.starts_with("0;") || command.starts_with("2;")) {
    title_ = std::string(command.substr(2));
    return;
  }
  if (command == "104") {
    palette_set_.clear();
    return;
  }
  if (command.starts_with("104;")) {
    // The entries named go back to the terminal's own.
    for (std::size_t at = 4; at < command.size();) {
      const std::size_t end = std::min(command.find(';', at), command.size());
      // The "=" is part of the prefix, so resetting entry 1 leaves "10=..." alone.
      const std::string entry = std::string(command.substr(at, end - at)) + "=";
      std::erase_if(palette_set_,
                    [&entry](const std::string& set) { return set.starts_with(entry); });
      at = end + 1;
    }
    return;
  }
  if (command.starts_with("4;")) {
    // Pairs of entry and colour; "?" for a colour asks for it.
    std::vector<std::string> fields;
    std::size_t at = 2;
    // Running up to and including the size keeps an empty field after a trailing semicolon: "4;1;"
    // gives "1" and "", a pair rather than an odd count.
    while (at <= command.size()) {
      const std::size_t end = std::min(command.find(';', at), command.size());
      fields.emplace_back(command.substr(at, end - at));
      at = end + 1;
    }
    // An odd count is noted, but the complete pairs before the stray field still take effect.
    if (fields.size() % 2 != 0) oddities_.push_back("OSC " + std::string(command));
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
      if (fields[i + 1] == "?") {
        ++questions_;
        continue;
      }
      const std::string entry = fields[i] + "=";
      // The earlier setting goes first, so an entry is listed once, with its latest colour.
      std::erase_if(palette_set_,
                    [&entry](const std::string& set) { return set.starts_with(entry); });
      palette_set_.push_back(entry + fields[i + 1]);
    }
    return;
  }
  oddities_.push_back("OSC " + std::string(command));
}

void ModelTerminal::Csi(std::string_view parameters, char final_byte) {
  // Questions: DA1 (c), DSR (5 n), XTVERSION (> 0 q), DECRQM (? n $ p).
  if ((final_byte == 'c' && parameters.empty()) || (final_byte == 'n' && parameters == "5") ||
      (final_byte == 'q' && parameters == ">0") ||
      (final_byte == 'p' && parameters.starts_with('?') && parameters.ends_with('$'))) {
    ++questions_;
    return;
  }
  const bool private_mode = !parameters.empty() && parameters[0] == '?';
  if (private_mode) parameters.remove_prefix(1);
  std::vector<int> numbers;
  {
    // -1 stands for a parameter left out: "5;;7" becomes 5, -1, 7, and an empty string gives no
    // numbers at all.
    int value = -1;
    for (const char c : parameters) {
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else if (c == ';') {
        numbers.push_back(value);
        value = -1;
      } else {
        oddities_.push_back("CSI parameter " + std::string(1, c));
      }
    }
    if (value >= 0 || !numbers.empty()) numbers.push_back(value);
  }
  // A missing, omitted or zero parameter takes the fallback, so cursor moves by 0 count as moves
  // by 1.
  const auto number = [&numbers](std::size_t i, int fallback) {
    return i < numbers.size() && numbers[i] > 0 ? numbers[i] : fallback;
  };
  if (private_mode) {
    if (final_byte != 'h' && final_byte != 'l') {
      oddities_.push_back("CSI ? " + std::string(1, final_byte));
      return;
    }
    const bool set = final_byte == 'h';
    // One sequence can switch several modes, as in "?1000;1006h".
    for (const int mode : numbers) {
      switch (mode) {
        case 2026:
          // The picture is saved only when an open update ends. A reset without a matching set
          // must not replace it, since the screen may have been cleared by then.
          if (synchronized_ && !set) last_frame_ = cells_;
          synchronized_ = set;
          break;
        case 9:
        case 1000:
        case 1002:
        case 1003:
        case 1004:
        case 1005:
        case 1006:
        case 1015:
          // Removing the mode first keeps one that is set twice from being listed twice.
          std::erase(reporting_modes_, mode);
          if (set) reporting_modes_.push_back(mode);
          break;
        case 1049:
          // Only the flag changes: the model has one grid, which is neither swapped nor cleared
          // here.
          alternate_screen_ = set;
          break;
        case 25:
          cursor_visible_ = set;
          break;
        case 7:
          auto_wrap_ = set;
          if (!set) pending_wrap_ = false;
          break;
        default:
          oddities_.push_back("mode " + std::to_string(mode));
      }
    }
    return;
  }
  pending_wrap_ = false;
  switch (final_byte) {
    case 'H':
      // Positions beyond the grid stop at its edge, as the relative moves below do, so moving the
      // cursor never scrolls: 99;200 in an 80 x 50 terminal lands on row 50, column 80.
      row_ = std::min(number(0, 1), rows_);
      column_ = std::min(number(1, 1), columns_);
      return;
    case 'A':
      row_ = std::max(1, row_ - number(0, 1));
      return;
    case 'B':
      row_ = std::min(rows_, row_ + number(0, 1));
      return;
    case 'C':
      column_ = std::min(columns_, column_ + number(0, 1));
      return;
    case 'D':
      column_ = std::max(1, column_ - number(0, 1));
      return;
    case 'm':
      // A bare CSI m means a reset, the same as CSI 0 m.
      Sgr(numbers.empty() ? std::vector<int>{0} : numbers);
      return;
    case 'J':
      // Erases the whole grid in the current background and leaves the cursor where it is, so the
      // colour set before the erase decides the result. Other forms of erase fall through to the
      // oddities.
      if (number(0, 0) == 2) {
        std::fill(cells_.begin(), cells_.end(), ModelCell{U' ', {}, background_});
        return;
      }
      break;
    case 't':
      // Window operations leave the cells alone; xterm's title stack is kept.
      if (number(0, 0) == 22) titles_.push_back(title_);
      // Popping an empty stack leaves the title as it is.
      if (number(0, 0) == 23 && !titles_.empty()) {
        title_ = titles_.back();
        titles_.pop_back();
      }
      return;
    default:
      break;
  }
  oddities_.push_back("CSI " + std::string(parameters) + final_byte);
}

// Works through the parameters in order, later ones overriding earlier ones, and changes only the
// colours for glyphs and blanks still to come; cells already drawn keep theirs.
void ModelTerminal::Sgr(const std::vector<int>& parameters) {
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    const int p = parameters[i] < 0 ? 0 : parameters[i];
    if (p == 0) {
      foreground_ = {};
      background_ = {};
    } else if (p == 38 || p == 48) {
      ModelColor& target = p == 38 ? foreground_ : background_;
      // The index moves past the colour's own parameters, or they would be read as codes. In
      // 38;5;4;48;5;1 it goes from 0 to 2, and the loop's step then reaches 48.
      if (i + 2 < parameters.size() && parameters[i + 1] == 5) {
        target = {ModelColor::Kind::Palette, static_cast<uint32_t>(parameters[i + 2])};
        i += 2;
      } else if (i + 4 < parameters.size() && parameters[i + 1] == 2) {
        // Packed as 0xRRGGBB, the same way as in ExpectedColor, so the two compare equal: 170, 85,
        // 0 becomes 0xAA5500.
        target = {ModelColor::Kind::Rgb,
                  static_cast<uint32_t>(parameters[i + 2] << 16 | parameters[i + 3] << 8 |
                                        parameters[i + 4])};
        i += 4;
      } else {
        oddities_.push_back("SGR 38/48 without a colour");
        // The rest is dropped, because what follows can no longer be told apart from the broken
        // colour's parameters.
        return;
      }
    } else if (p >= 30 && p <= 37) {
      foreground_ = {ModelColor::Kind::Palette, static_cast<uint32_t>(p - 30)};
    } else if (p >= 90 && p <= 97) {
      // The bright codes continue the palette at 8, so 94 gives entry 12 and equals a colour sent
      // as 38;5;12.
      foreground_ = {ModelColor::Kind::Palette, static_cast<uint32_t>(p - 90 + 8)};
    } else if (p >= 40 && p <= 47) {
      background_ = {ModelColor::Kind::Palette, static_cast<uint32_t>(p - 40)};
    } else if (p >= 100 && p <= 107) {
      background_ = {ModelColor::Kind::Palette, static_cast<uint32_t>(p - 100 + 8)};
    } else if (p == 39) {
      foreground_ = {};
    } else if (p == 49) {
      background_ = {};
    } else {
      // Blink (5), bold and the rest: none of them belongs in a frame.
      oddities_.push_back("SGR " + std::to_string(p));
    }
  }
}

// The kind is part of the comparison, so a right colour sent at the wrong depth still differs. The
// colour is used as an index, so kAnyInk (-1) must be ruled out before the call.
ModelColor ExpectedColor(int color, ColorDepth depth) {
  const auto index = static_cast<std::size_t>(color);
  switch (depth) {
    case ColorDepth::TrueColor: {
      const auto rgb = platform::kPalette[index];
      return {ModelColor::Kind::Rgb,
              static_cast<uint32_t>(rgb.red << 16 | rgb.green << 8 | rgb.blue)};
    }
    case ColorDepth::Palette256:
      return {ModelColor::Kind::Palette, platform::terminal::kPalette256ForDisplay[index]};
    case ColorDepth::Basic16:
      return {ModelColor::Kind::Palette, platform::terminal::kAnsiForDisplay[index]};
  }
  return {};
}

// The attribute holds the foreground in its low four bits, the background in the next three and
// blink in the top one. 0x9E is foreground 14 on background 1, blinking, so in the hidden phase it
// becomes a blank on 1.
ExpectedLook LookOf(uint8_t character, uint8_t attribute, BlinkPhase blink, Charset charset) {
  const int foreground = attribute & 15;
  const int background = (attribute >> 4) & 7;
  const bool blinked_out = (attribute & 0x80) != 0 && blink == BlinkPhase::Hidden;
  if (blinked_out || character == 0 || character == ' ' || character == 255) {
    return {U' ', ExpectedLook::kAnyInk, background};
  }
  // A full block: a space on the block's colour, drawn the same in every font.
  if (character == 219) return {U' ', ExpectedLook::kAnyInk, foreground};
  const char32_t glyph = charset == Charset::Utf8
                             ? platform::kCp437ToUnicode[character]
                             : static_cast<char32_t>(platform::terminal::kCp437ToAscii[character]);
  return {glyph, foreground, background};
}

// Takes columns first but returns the row offset first. An odd remainder goes to the bottom and
// right: 101 x 53 around an 80 x 50 screen gives row offset 1 and column offset 10.
ScreenPlace PlaceIn(int columns, int rows) {
  return {std::max(0, (rows - machine::kScreenRows) / 2),
          std::max(0, (columns - machine::kScreenColumns) / 2)};
}

// Walks the terminal's cells, not the screen's, so a larger terminal has its border checked too
// and a smaller one is compared only as far as it reaches.
std::string CompareWithCells(const ModelTerminal& terminal, const machine::CellBytes& cells,
                             BlinkPhase blink, ColorDepth depth, Charset charset) {
  std::ostringstream out;
  int differences = 0;
  const ScreenPlace place = PlaceIn(terminal.columns(), terminal.rows());
  for (int row = 1; row <= terminal.rows(); ++row) {
    for (int column = 1; column <= terminal.columns(); ++column) {
      const int screen_row = row - place.row_offset;
      const int screen_column = column - place.column_offset;
      // Around the screen in a larger terminal: black blanks.
      ExpectedLook want{U' ', ExpectedLook::kAnyInk, 0};
      if (screen_row >= 1 && screen_row <= machine::kScreenRows && screen_column >= 1 &&
          screen_column <= machine::kScreenColumns) {
        // Each cell is two bytes, the character and then its attribute.
        const auto offset =
            static_cast<std::size_t>(machine::CellOffset(screen_row, screen_column));
        want = LookOf(cells[offset], cells[offset + 1], blink, charset);
      }
      const ModelCell& got = terminal.at(row, column);
      std::string problem;
      if (got.glyph != want.glyph)
        problem += " glyph " + std::to_string(got.glyph) + " not " + std::to_string(want.glyph);
      if (got.background != ExpectedColor(want.background, depth)) {
        problem += " background " + Describe(got.background) + " not " +
                   Describe(ExpectedColor(want.background, depth));
      }
      // Without ink the foreground cannot be seen, so the renderer may leave any colour there.
      if (want.foreground != ExpectedLook::kAnyInk &&
          got.foreground != ExpectedColor(want.foreground, depth)) {
        problem += " foreground " + Describe(got.foreground) + " not " +
                   Describe(ExpectedColor(want.foreground, depth));
      }
      // The count rises only for a cell with a problem and goes on past five, so the closing line
      // can give the total while just five are described.
      if (!problem.empty() && ++differences <= 5) {
        out << "cell (" << row << ", " << column << "):" << problem << '\n';
      }
    }
  }
  if (differences > 5) out << "... " << differences << " cells differ\n";
  return out.str();
}

}  // namespace terminal_test
