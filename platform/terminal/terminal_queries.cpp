#include "platform/terminal/terminal_queries.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "platform/terminal/colors.h"
#include "platform/terminal/sequences.h"

namespace platform::terminal {
namespace {

constexpr std::string_view kStringTerminator = "\x1b\\";
// The colour DECRQSS asks about: one no palette holds, so an approximation shows.
constexpr std::array<int, 3> kProbeColor = {1, 2, 3};
constexpr std::size_t kNameLimit = 64;

// The numbers of an SGR or a report, ':' and ';' alike, empty fields left out.
std::vector<int> Numbers(std::string_view text) {
  std::vector<int> numbers;
  std::size_t at = 0;
  while (at < text.size() && numbers.size() < 32) {
    if (text[at] < '0' || text[at] > '9') {
      ++at;
      continue;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc{}) break;
    numbers.push_back(value);
    at = static_cast<std::size_t>(end - text.data());
  }
  return numbers;
}

// "rgb:" and three groups of 1-4 hex digits: the form terminals answer OSC 4 in, and the only
// one given back (anything else could carry other sequences).
bool IsRgbColor(std::string_view color_text) {
  if (!color_text.starts_with("rgb:")) return false;
  int groups = 0;
  int digits = 0;
  for (const char c : color_text.substr(4)) {
    if (c == '/') {
      if (digits == 0) return false;
      ++groups;
      digits = 0;
    } else if (std::isxdigit(static_cast<unsigned char>(c)) != 0 && digits < 4) {
      ++digits;
    } else {
      return false;
    }
  }
  return groups == 2 && digits > 0;
}

void AppendHex2(std::string& out, uint8_t value) {
  constexpr std::string_view kHex = "0123456789abcdef";
  out += kHex[value >> 4];
  out += kHex[value & 15];
}

void AppendRgbColor(std::string& out, Rgb color) {
  out += "rgb:";
  AppendHex2(out, color.red);
  out += '/';
  AppendHex2(out, color.green);
  out += '/';
  AppendHex2(out, color.blue);
}

// A colour that IsRgbColor accepted, as 8-bit channels: each group of n hex digits scaled
// from 0..16^n-1 to 0..255, as terminals scale what they are set to ("aa" reads back "aaaa").
Rgb RgbOfColor(std::string_view color_text) {
  std::array<unsigned, 3> channels{};
  std::size_t group = 0;
  unsigned value = 0;
  unsigned top = 0;
  const auto finish = [&] {
    channels[group] = (value * 255 + top / 2) / top;
    value = 0;
    top = 0;
  };
  for (const char c : color_text.substr(4)) {
    if (c == '/') {
      finish();
      ++group;
      continue;
    }
    const unsigned digit =
        c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    value = value * 16 + digit;
    top = top * 16 + 15;
  }
  finish();
  return {static_cast<uint8_t>(channels[0]), static_cast<uint8_t>(channels[1]),
          static_cast<uint8_t>(channels[2])};
}

}  // namespace

std::string ProbeBytes() {
  std::string bytes;
  bytes += "\x1b[>0q";  // XTVERSION
  bytes += "\x1b[38;2;";
  AppendDecimal(bytes, kProbeColor[0]);
  bytes += ';';
  AppendDecimal(bytes, kProbeColor[1]);
  bytes += ';';
  AppendDecimal(bytes, kProbeColor[2]);
  bytes += "m\x1bP$qm\x1b\\";
  bytes += kResetColors;
  bytes += "\x1bP+q524742\x1b\\\x1bP+q5463\x1b\\";  // XTGETTCAP RGB, Tc
  // Asked with BEL, not ST: urxvt answers with the byte that ended the question, and to ST
  // with a lone ESC, which reads as a string cut off. xterm, st, mlterm and zutty answer BEL or
  // ST alike.
  for (int entry = 0; entry < 16; ++entry) {
    bytes += "\x1b]4;";
    AppendDecimal(bytes, entry);
    bytes += ";?\a";
  }
  // Read back in the same round: the answers come in the order asked, so the entry's second
  // answer is the check's.
  bytes += "\x1b]4;";
  AppendDecimal(bytes, kCheckedEntry);
  bytes += ';';
  AppendRgbColor(bytes, kCheckedColor);
  bytes += "\a\x1b]4;";
  AppendDecimal(bytes, kCheckedEntry);
  bytes += ";?\a";
  bytes += "\x1b[19t";
  for (const int mode : kReportingModes) {
    bytes += "\x1b[?";
    AppendDecimal(bytes, mode);
    bytes += "$p";
  }
  bytes += "\x1b[c";
  return bytes;
}

std::string ReportingOffBytes() {
  std::string bytes;
  for (const int mode : kReportingModes) {
    bytes += "\x1b[?";
    AppendDecimal(bytes, mode);
    bytes += 'l';
  }
  return bytes;
}

bool TerminalAnswers::Take(std::string_view reply) {
  if (reply.size() < 2) return false;
  if (reply.front() == '[') {
    if (reply == "[0n") return true;
    TakeCsi(reply.substr(1));
  } else if (reply.front() == 'P' || reply.front() == ']') {
    TakeString(reply);
  }
  return false;
}

void TerminalAnswers::TakeCsi(std::string_view body) {
  const char final_byte = body.back();
  if (final_byte == 'c' && body.starts_with('?')) {
    complete_ = true;
  } else if (final_byte == 't') {
    const std::vector<int> numbers = Numbers(body);
    if (numbers.size() == 3 && numbers[0] == 9 && numbers[1] > 0 && numbers[2] > 0) {
      screen_cells_ = TerminalSize{numbers[2], numbers[1]};
    }
  } else if (final_byte == 'y' && body.starts_with('?') && body.ends_with("$y")) {
    const std::vector<int> numbers = Numbers(body);
    if (numbers.size() != 2) return;
    for (std::size_t i = 0; i < kReportingModes.size(); ++i) {
      // 1: set, 3: permanently set.
      if (kReportingModes[i] == numbers[0]) reporting_on_[i] = numbers[1] == 1;
    }
  }
}

void TerminalAnswers::TakeString(std::string_view reply) {
  if (reply.starts_with("P>|")) {
    std::string name;
    for (const char c : reply.substr(3)) {
      if (c >= 0x20 && c < 0x7F && name.size() < kNameLimit) name += c;
    }
    name_ = std::move(name);
  } else if (reply.starts_with("P1$r")) {
    // The SGR in force, as the terminal keeps it: "0;38:2::1:2:3m" or "38;2;1;2;3m" where it
    // renders the colour, "38;5;16m" or nothing of it where it approximates.
    const std::vector<int> numbers = Numbers(reply.substr(4));
    const auto holds_color = [&numbers](std::size_t at) {
      return at + 2 < numbers.size() && numbers[at] == kProbeColor[0] &&
             numbers[at + 1] == kProbeColor[1] && numbers[at + 2] == kProbeColor[2];
    };
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
      // The colon form may name a colour space before the colour: 38:2:0:1:2:3.
      if (numbers[i] == 38 && numbers[i + 1] == 2 && (holds_color(i + 2) || holds_color(i + 3))) {
        true_color_ = true;
      }
    }
  } else if (reply.starts_with("P0$r")) {
    sgr_report_refused_ = true;
  } else if (reply.starts_with("P1+r")) {
    const std::string_view name = reply.substr(4, reply.find('=') - 4);
    if (name == "524742" || name == "5463") true_color_ = true;
  } else if (reply.starts_with("]4;")) {
    const std::string_view rest = reply.substr(3);
    const std::size_t separator = rest.find(';');
    if (separator == std::string_view::npos) return;
    int entry = -1;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + separator, entry);
    if (error != std::errc{} || end != rest.data() + separator || entry < 0 || entry > 15) return;
    const std::string_view color_text = rest.substr(separator + 1);
    if (!IsRgbColor(color_text)) return;
    std::string& read = palette_[static_cast<std::size_t>(entry)];
    if (entry == kCheckedEntry && !read.empty()) {
      palette_takes_changes_ = RgbOfColor(color_text) == kCheckedColor;
    } else {
      read = std::string(color_text);
    }
  }
}

bool TerminalAnswers::palette_read() const {
  for (const std::string& entry : palette_) {
    if (entry.empty()) return false;
  }
  return true;
}

std::string TerminalAnswers::ReportingOnBytes() const {
  std::string bytes;
  for (std::size_t i = 0; i < kReportingModes.size(); ++i) {
    if (!reporting_on_[i]) continue;
    bytes += "\x1b[?";
    AppendDecimal(bytes, kReportingModes[i]);
    bytes += 'h';
  }
  return bytes;
}

bool TerminalAnswers::title_stack() const {
  if (!name_) return false;
  // Those that keep xterm's title stack and say their name; the rest may set a title they
  // cannot give back.
  constexpr std::array<std::string_view, 6> kWithStack = {"XTerm(", "kitty(",   "foot(",
                                                          "tmux ",  "WezTerm ", "mintty "};
  for (const std::string_view prefix : kWithStack) {
    if (name_->starts_with(prefix)) return true;
  }
  return false;
}

// Palette entries are set one OSC 4 each: st takes only the first entry of an OSC 4 that names
// several, and keeps its own colours for the rest.
std::string SetPaletteBytes() {
  std::string bytes;
  for (std::size_t display = 0; display < kPalette.size(); ++display) {
    bytes += "\x1b]4;";
    AppendDecimal(bytes, kAnsiForDisplay[display]);
    bytes += ';';
    AppendRgbColor(bytes, kPalette[display]);
    bytes += kStringTerminator;
  }
  return bytes;
}

std::string RestorePaletteBytes(const TerminalAnswers& answers) {
  if (!answers.palette_read()) return std::string("\x1b]104") + std::string(kStringTerminator);
  std::string bytes;
  for (std::size_t entry = 0; entry < answers.palette().size(); ++entry) {
    bytes += "\x1b]4;";
    AppendDecimal(bytes, static_cast<int>(entry));
    bytes += ';';
    bytes += answers.palette()[entry];
    bytes += kStringTerminator;
  }
  return bytes;
}

std::string CheckedEntryRestoreBytes(const TerminalAnswers& answers) {
  const std::string& read = answers.palette()[static_cast<std::size_t>(kCheckedEntry)];
  std::string bytes = read.empty() ? "\x1b]104;" : "\x1b]4;";
  AppendDecimal(bytes, kCheckedEntry);
  if (!read.empty()) {
    bytes += ';';
    bytes += read;
  }
  bytes += kStringTerminator;
  return bytes;
}

}  // namespace platform::terminal
