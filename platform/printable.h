#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// `text` as it may be shown on a terminal: a name or a program's words can hold anything a file
// system allows, and an escape sequence in a file name printed raw retitles the window or
// clears the screen. Control characters are shown escaped ("\e", "\n", "\t", "\r", "\x07"), as
// do bytes that are not UTF-8 and the C1 controls (U+0080 to U+009F, which some terminals obey
// as ESC [); a backslash is doubled, so that what is shown reads back as one name. On Windows
// the backslash is the folders' separator, which no name may hold (nor a control character), so
// it passes as it is: C:\rec\show.wav is shown as typed. Printable UTF-8 passes as it is.
inline std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escaped = [&out](uint8_t byte) {
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x80) {
      switch (byte) {
        case 0x1B:
          out += "\\e";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\r':
          out += "\\r";
          break;
#ifndef _WIN32
        case '\\':
          out += "\\\\";
          break;
#endif
        default:
          if (byte < 0x20 || byte == 0x7F) {
            escaped(byte);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // A whole UTF-8 sequence, shortest form, no surrogate, at most U+10FFFF; else one byte
    // escaped and the next looked at afresh.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC2 ? 2 : 0;
    bool whole = length != 0 && byte <= 0xF4 && i + length <= text.size();
    uint32_t code = byte & (0x7F >> length);
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      whole = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    const uint32_t least = length == 4 ? 0x10000 : length == 3 ? 0x800 : 0x80;
    whole = whole && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!whole || code <= 0x9F) {
      escaped(byte);
      ++i;
      continue;
    }
    out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace platform
