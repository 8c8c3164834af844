/*
 * Turns the show's frames into the lines of a terminal recording, returned as strings for the
 * caller to store. Begin comes first, then Frame with rising frame numbers, then End, as each
 * line's time comes from its frame number alone. Frame renders against shown_, the screen state
 * kept between calls, and Event wraps the bytes as a timed JSON line.
 */
#include "platform/terminal/cast_writer.h"

#include "platform/terminal/sequences.h"

namespace platform::terminal {
namespace {

// The player's terminal is told what the frames are written for.
std::string_view TermFor(ColorDepth depth) {
  switch (depth) {
    case ColorDepth::TrueColor:
      return "xterm-direct";
    case ColorDepth::Palette256:
      return "xterm-256color";
    case ColorDepth::Basic16:
      return "xterm";
  }
  return "xterm";
}

}  // namespace

void CastWriter::AppendJsonString(std::string& out, std::string_view bytes) {
  constexpr std::string_view kHex = "0123456789abcdef";
  for (const char c : bytes) {
    // Unsigned, because a plain char may be negative, and UTF-8 bytes from 0x80 up would then pass
    // for control characters.
    const auto byte = static_cast<uint8_t>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
}

std::string CastWriter::Event(int64_t frame, std::string_view bytes) const {
  // Microseconds from whole clock frames: the same digits on every run and every machine.
  const int64_t us = frame * 1'000'000 / settings_.clock_frames_per_second;
  std::string line = "[";
  line += std::to_string(us / 1'000'000);
  line += '.';
  const std::string fraction = std::to_string(us % 1'000'000);
  // Padded to six digits: frame 2 at 60 a second is 33333 us, written 0.033333.
  line.append(6 - fraction.size(), '0');
  line += fraction;
  line += ", \"o\", \"";
  AppendJsonString(line, bytes);
  line += "\"]\n";
  return line;
}

std::string CastWriter::Begin() {
  // The player's screen starts out unknown, so nothing may be skipped as already shown.
  shown_.Forget();
  std::string header = "{\"version\": 2, \"width\": ";
  header += std::to_string(machine::kScreenColumns);
  header += ", \"height\": ";
  header += std::to_string(machine::kScreenRows);
  header += ", \"title\": \"textshow\", \"env\": {\"TERM\": \"";
  header += TermFor(settings_.depth);
  header += "\"}}\n";
  std::string start;
  start += kHideCursor;
  start += kAutoWrapOff;
  return header + Event(0, start);
}

std::string CastWriter::Frame(int64_t frame, const machine::CellBytes& cells) {
  // A skipped frame leaves shown_ alone, so its changes go out with the next drawn one.
  if (frame % settings_.stride != 0) return {};
  const int64_t ms = frame * 1000 / settings_.clock_frames_per_second;
  frame_.clear();
  RenderFrame(shown_, cells,
              {.blink = BlinkPhaseAt(ms),
               .depth = settings_.depth,
               .charset = Charset::Utf8,
               .size = {machine::kScreenColumns, machine::kScreenRows}},
              frame_);
  // RenderFrame takes back its opening sequence when no cell needed writing.
  if (frame_.empty()) return {};
  return Event(frame, frame_);
}

std::string CastWriter::End(int64_t frame) const {
  std::string end;
  end += kResetColors;
  end += kAutoWrapOn;
  end += kShowCursor;
  end += "\r\n";
  return Event(frame, end);
}

}  // namespace platform::terminal
