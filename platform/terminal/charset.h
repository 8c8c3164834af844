#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform::terminal {

// What the terminal is sent for a character byte: its code page 437 glyph in UTF-8, or an ASCII
// stand-in where the locale cannot show more.
enum class Charset : uint8_t { Utf8, Ascii };

// From the locale's codeset name (nl_langinfo(CODESET)): "UTF-8", "utf8" and the like give Utf8.
Charset ChooseCharset(std::string_view codeset);

// Code page 437 in Unicode. The control codes 1-31 and 127 are the glyphs the adapter drew for
// them; 0 is shown as a blank, like 32.
inline constexpr std::array<char32_t, 256> kCp437ToUnicode = {
    U' ',   0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 0x00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 0x10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  //
    U' ',   U'!',   U'"',   U'#',   U'$',   U'%',   U'&',   U'\'',   // 0x20
    U'(',   U')',   U'*',   U'+',   U',',   U'-',   U'.',   U'/',    //
    U'0',   U'1',   U'2',   U'3',   U'4',   U'5',   U'6',   U'7',    // 0x30
    U'8',   U'9',   U':',   U';',   U'<',   U'=',   U'>',   U'?',    //
    U'@',   U'A',   U'B',   U'C',   U'D',   U'E',   U'F',   U'G',    // 0x40
    U'H',   U'I',   U'J',   U'K',   U'L',   U'M',   U'N',   U'O',    //
    U'P',   U'Q',   U'R',   U'S',   U'T',   U'U',   U'V',   U'W',    // 0x50
    U'X',   U'Y',   U'Z',   U'[',   U'\\',  U']',   U'^',   U'_',    //
    U'`',   U'a',   U'b',   U'c',   U'd',   U'e',   U'f',   U'g',    // 0x60
    U'h',   U'i',   U'j',   U'k',   U'l',   U'm',   U'n',   U'o',    //
    U'p',   U'q',   U'r',   U's',   U't',   U'u',   U'v',   U'w',    // 0x70
    U'x',   U'y',   U'z',   U'{',   U'|',   U'}',   U'~',   0x2302,  //
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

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
