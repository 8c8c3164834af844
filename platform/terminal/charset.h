#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/cp437.h"

namespace platform::terminal {

// What the terminal is sent for a character byte: its code page 437 glyph in UTF-8, or an ASCII
// stand-in where the locale cannot show more.
enum class Charset : uint8_t { Utf8, Ascii };

// From the locale's codeset name (nl_langinfo(CODESET)): "UTF-8", "utf8" and the like give Utf8.
Charset ChooseCharset(std::string_view codeset);

// The nearest ASCII character to each glyph: letters without their accents, '+' '-' '|' for
// the box lines, ". : %" for the three shades and '#' for the full block.
inline constexpr std::string_view kCp437ToAscii =
    " oov****#o#oodd*><|!PS_|^v><L-^v"   // 0x00-0x1F
    " !\"#$%&'()*+,-./0123456789:;<=>?"  // 0x20-0x3F
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"  // 0x40-0x5F
    "`abcdefghijklmnopqrstuvwxyz{|}~^"   // 0x60-0x7F
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"   // 0x80-0x9F
    "aiounNao?--%%!<>.:%|++++++|+++++"   // 0xA0-0xBF
    "++++-++++++++=+++++++++++++#_[]\""  // 0xC0-0xDF
    "aBGpEsutOOOd8oen=+><()/~o..vn2* ";  // 0xE0-0xFF
static_assert(kCp437ToAscii.size() == 256);

// A character as UTF-8: up to three bytes for code page 437.
struct Utf8Glyph {
  std::array<char, 4> bytes{};
  uint8_t length = 0;
  constexpr std::string_view view() const { return {bytes.data(), length}; }
};

constexpr Utf8Glyph EncodeUtf8(char32_t code_point) {
  Utf8Glyph glyph;
  const auto byte = [](char32_t value) { return static_cast<char>(static_cast<uint8_t>(value)); };
  if (code_point < 0x80) {
    glyph.bytes[0] = byte(code_point);
    glyph.length = 1;
  } else if (code_point < 0x800) {
    glyph.bytes[0] = byte(0xC0 | (code_point >> 6));
    glyph.bytes[1] = byte(0x80 | (code_point & 0x3F));
    glyph.length = 2;
  } else if (code_point < 0x10000) {
    glyph.bytes[0] = byte(0xE0 | (code_point >> 12));
    glyph.bytes[1] = byte(0x80 | ((code_point >> 6) & 0x3F));
    glyph.bytes[2] = byte(0x80 | (code_point & 0x3F));
    glyph.length = 3;
  } else {
    glyph.bytes[0] = byte(0xF0 | (code_point >> 18));
    glyph.bytes[1] = byte(0x80 | ((code_point >> 12) & 0x3F));
    glyph.bytes[2] = byte(0x80 | ((code_point >> 6) & 0x3F));
    glyph.bytes[3] = byte(0x80 | (code_point & 0x3F));
    glyph.length = 4;
  }
  return glyph;
}

inline constexpr std::array<Utf8Glyph, 256> kCp437Utf8 = [] {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t code = 0; code < table.size(); ++code) {
    table[code] = EncodeUtf8(kCp437ToUnicode[code]);
  }
  return table;
}();

// The bytes that show character byte `code` in `charset`.
constexpr std::string_view GlyphBytes(uint8_t code, Charset charset) {
  if (charset == Charset::Ascii) return kCp437ToAscii.substr(code, 1);
  return kCp437Utf8[code].view();
}

}  // namespace platform::terminal
