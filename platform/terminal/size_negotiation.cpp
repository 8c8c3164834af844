#include "platform/terminal/size_negotiation.h"

#include <algorithm>

#include "platform/terminal/sequences.h"

namespace platform::terminal {

std::string SizeText(TerminalSize size) {
  return std::to_string(size.columns) + " x " + std::to_string(size.rows);
}

namespace {

// `text` broken into lines of at most `width` characters at its spaces; a word longer than a
// line is cut.
void Wrap(const std::string& text, std::size_t width, std::vector<std::string>& lines) {
  std::string line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    while (word.size() > width) {
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(std::move(line));
}

std::string SttyText(TerminalSize needed) {
  return "stty rows " + std::to_string(needed.rows) + " cols " + std::to_string(needed.columns);
}

// The widest the prompt is ever laid out: readable where the size is unknown or a lie.
constexpr int kPromptWidth = 80;

}  // namespace

std::vector<std::string> PromptLines(TerminalSize size, TerminalSize needed) {
  std::string text;
  if (size.columns <= 0 || size.rows <= 0) {
    text = "The terminal's size is not known; the show needs " + SizeText(needed) +
           " cells. Set it with: " + SttyText(needed);
  } else if (!Usable(size)) {
    text = "The terminal reports " + SizeText(size) + " cells, more than a screen holds; the " +
           "show needs " + SizeText(needed) + ". Set its size with: " + SttyText(needed);
  } else {
    text = "The terminal has " + SizeText(size) + " cells; the show needs " + SizeText(needed) +
           ". Make the window larger or the font smaller.";
  }
  // One column short of the edge, so the text never reaches where a wrap could start.
  const int columns = size.columns <= 0 ? kPromptWidth : std::min(size.columns, kPromptWidth);
  const auto width = static_cast<std::size_t>(std::max(1, columns - 1));
  std::vector<std::string> lines;
  Wrap("textshow: press q to quit.", width, lines);
  Wrap(text, width, lines);
  return lines;
}

std::string PromptScreen(TerminalSize size, TerminalSize needed) {
  const std::vector<std::string> lines = PromptLines(size, needed);
  std::string bytes;
  bytes += kBeginSynchronized;
  bytes += kResetColors;
  bytes += kClearScreen;
  const auto rows = static_cast<std::size_t>(size.rows <= 0 ? kPromptWidth : size.rows);
  const std::size_t shown_rows = std::min(rows, lines.size());
  // Nothing is written in a terminal one column wide: every character would stand where a wrap
  // could start.
  for (std::size_t row = 1; row <= shown_rows && size.columns != 1; ++row) {
    bytes += "\x1b[";
    AppendDecimal(bytes, static_cast<int>(row));
    bytes += 'H';
    bytes += lines[row - 1];
  }
  bytes += kEndSynchronized;
  return bytes;
}

std::string TooSmallText(TerminalSize size) {
  if (size.columns <= 0 || size.rows <= 0) return ": the terminal's size is unknown";
  if (!Usable(size)) return ": " + SizeText(size) + " is no usable size";
  return ": the terminal has " + SizeText(size) + " cells";
}

}  // namespace platform::terminal
