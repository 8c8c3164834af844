// Build-time tool: reads an 8 x 8 PSF console font (PSF1 or PSF2, gzip-compressed or not) and
// writes a C++ header with one glyph per code page 437 code, found through the font's Unicode
// table, so that the program carries its glyphs and needs no font file when it runs.
//
//   font_gen FONT.psf.gz OUT.h

#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

using Glyph = std::array<uint8_t, 8>;

// A box within a box: unlike every glyph of the font, so a missing glyph is easy to spot.
constexpr Glyph kPlaceholder = {0xFF, 0x81, 0xBD, 0xA5, 0xA5, 0xBD, 0x81, 0xFF};

// Code points the font may carry under another name for the same picture.
constexpr std::array<std::pair<char32_t, char32_t>, 2> kLookAlikes = {{
    {U'\u25BA', U'\u25B6'},  // black right-pointing pointer / triangle
    {U'\u25C4', U'\u25C0'},  // black left-pointing pointer / triangle
}};

struct Font {
  std::vector<Glyph> glyphs;
  std::map<char32_t, std::size_t> glyph_of;  // first glyph for each single code point
};

[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "font_gen: %s\n", message.c_str());
  std::exit(1);
}

std::vector<uint8_t> ReadAll(const char* path) {
  gzFile file = gzopen(path, "rb");
  if (file == nullptr) Fail(std::string("cannot open ") + path);
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 16384> chunk{};
  for (;;) {
    const int got = gzread(file, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (got < 0) Fail(std::string("cannot read ") + path);
    if (got == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
  }
  gzclose(file);
  return bytes;
}

uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
         static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void ReadGlyphs(const std::vector<uint8_t>& bytes, std::size_t at, std::size_t count, Font& font) {
  if (at + count * 8 > bytes.size()) Fail("the font file is cut short");
  for (std::size_t i = 0; i < count; ++i) {
    Glyph glyph{};
    for (std::size_t row = 0; row < 8; ++row) glyph[row] = bytes[at + i * 8 + row];
    font.glyphs.push_back(glyph);
  }
}

// PSF1: 16-bit little-endian code points per glyph, 0xFFFF ends a glyph's list and 0xFFFE starts
// its sequences (several code points drawn as one glyph), which are skipped.
Font ReadPsf1(const std::vector<uint8_t>& bytes) {
  constexpr uint8_t kMode512 = 0x01, kModeHasTable = 0x02;
  const uint8_t mode = bytes[2];
  if (bytes[3] != 8) Fail("the font is not 8 pixels high");
  if ((mode & kModeHasTable) == 0) Fail("the font has no Unicode table");
  Font font;
  const std::size_t count = (mode & kMode512) != 0 ? 512 : 256;
  ReadGlyphs(bytes, 4, count, font);
  std::size_t at = 4 + count * 8;
  for (std::size_t glyph = 0; glyph < count; ++glyph) {
    bool in_sequence = false;
    for (;;) {
      if (at + 2 > bytes.size()) Fail("the font's Unicode table is cut short");
      const char32_t value = bytes[at] | static_cast<char32_t>(bytes[at + 1]) << 8;
      at += 2;
      if (value == 0xFFFF) break;
      if (value == 0xFFFE) in_sequence = true;
      if (!in_sequence) font.glyph_of.emplace(value, glyph);
    }
  }
  return font;
}

// PSF2: UTF-8 per glyph, 0xFF ends a glyph's list and 0xFE starts its sequences.
Font ReadPsf2(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 32) Fail("the font file is cut short");
  constexpr uint32_t kHasTable = 0x01;
  const uint32_t header_size = Le32(bytes, 8), flags = Le32(bytes, 12), count = Le32(bytes, 16);
  const uint32_t glyph_bytes = Le32(bytes, 20), height = Le32(bytes, 24), width = Le32(bytes, 28);
  if (width != 8 || height != 8 || glyph_bytes != 8) Fail("the font is not 8 x 8");
  if ((flags & kHasTable) == 0) Fail("the font has no Unicode table");
  Font font;
  ReadGlyphs(bytes, header_size, count, font);
  std::size_t at = header_size + std::size_t{count} * 8;
  for (std::size_t glyph = 0; glyph < count; ++glyph) {
    bool in_sequence = false;
    for (;;) {
      if (at >= bytes.size()) Fail("the font's Unicode table is cut short");
      const uint8_t lead = bytes[at++];
      if (lead == 0xFF) break;
      if (lead == 0xFE) {
        in_sequence = true;
        continue;
      }
      const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
      char32_t value = lead & (0x7F >> extra);
      for (int i = 0; i < extra; ++i) {
        if (at >= bytes.size()) Fail("the font's Unicode table is cut short");
        value = value << 6 | (bytes[at++] & 0x3F);
      }
      if (!in_sequence) font.glyph_of.emplace(value, glyph);
    }
  }
  return font;
}

Font ReadFont(const std::vector<uint8_t>& bytes) {
  if (bytes.size() >= 4 && bytes[0] == 0x36 && bytes[1] == 0x04) return ReadPsf1(bytes);
  if (bytes.size() >= 4 && bytes[0] == 0x72 && bytes[1] == 0xB5 && bytes[2] == 0x4A &&
      bytes[3] == 0x86) {
    return ReadPsf2(bytes);
  }
  Fail("not a PSF font");
}

std::optional<Glyph> Lookup(const Font& font, char32_t code_point) {
  auto found = font.glyph_of.find(code_point);
  if (found == font.glyph_of.end()) {
    for (const auto& [name, other] : kLookAlikes) {
      if (name == code_point) found = font.glyph_of.find(other);
    }
  }
  if (found == font.glyph_of.end()) return std::nullopt;
  return font.glyphs.at(found->second);
}

std::string Hex(unsigned value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "0x%02X", value);
  return text.data();
}

std::string GlyphText(const Glyph& glyph) {
  std::string text = "{{";
  for (std::size_t row = 0; row < glyph.size(); ++row) {
    if (row != 0) text += ", ";
    text += Hex(glyph[row]);
  }
  return text + "}}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: font_gen FONT.psf[.gz] OUT.h");
  const Font font = ReadFont(ReadAll(argv[1]));

  std::ostringstream out;
  out << "// Generated at build time from the font " << argv[1] << " by font_gen.\n"
      << "#pragma once\n\n#include <array>\n#include <cstdint>\n\nnamespace platform::picture {\n\n"
      << "// 8 x 8 glyphs by code page 437 code; each byte is a row, top first, bit 7 the left\n"
      << "// pixel.\n"
      << "inline constexpr std::array<std::array<uint8_t, 8>, 256> kVgaGlyphs = {{\n";
  std::vector<unsigned> missing;
  for (unsigned code = 0; code < 256; ++code) {
    const std::optional<Glyph> glyph = Lookup(font, platform::kCp437ToUnicode[code]);
    if (!glyph) missing.push_back(code);
    out << "    " << GlyphText(glyph.value_or(kPlaceholder)) << ",  // " << Hex(code) << "\n";
  }
  out << "}};\n\n// Drawn for the codes the font has no glyph for.\n"
      << "inline constexpr std::array<uint8_t, 8> kPlaceholderGlyph = " << GlyphText(kPlaceholder)
      << ";\n\n// The codes drawn with the placeholder.\n"
      << "inline constexpr std::array<uint8_t, " << missing.size() << "> kCodesWithoutGlyph = {{";
  for (std::size_t i = 0; i < missing.size(); ++i) out << (i == 0 ? "" : ", ") << missing[i];
  out << "}};\n\n}  // namespace platform::picture\n";

  // Written under a temporary name and renamed, so an interrupted build leaves no half table.
  const std::string path = argv[2], temp_path = path + ".tmp";
  {
    std::ofstream file(temp_path, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush()) Fail("cannot write " + temp_path);
  }
#ifdef _WIN32
  // Windows' rename does not replace: the build tool makes room first (the table is remade).
  std::remove(path.c_str());
#endif
  if (std::rename(temp_path.c_str(), path.c_str()) != 0) Fail("cannot write " + path);
  return 0;
}
