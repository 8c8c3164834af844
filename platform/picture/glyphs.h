#pragma once

#include <array>
#include <cstdint>

// Made at build time from the VGA 8 x 8 console font (see CMakeLists.txt).
#include "platform/picture/vga8_glyphs.h"

namespace platform::picture {

// 8 rows, top first; bit 7 of a row is its left pixel.
using Glyph = std::array<uint8_t, 8>;

constexpr const Glyph& GlyphFor(uint8_t code) {
  return kVgaGlyphs[code];
}

}  // namespace platform::picture
