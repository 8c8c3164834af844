// The glyph table maker on small fonts of both PSF formats, gzip-compressed and not.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Glyph i's rows are i, i + 1, ... i + 7, so each glyph is told apart by its text.
std::vector<uint8_t> GlyphRows(int count) {
  std::vector<uint8_t> rows;
  for (int glyph = 0; glyph < count; ++glyph) {
    for (int row = 0; row < 8; ++row) rows.push_back(static_cast<uint8_t>(glyph + row));
  }
  return rows;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

// Glyph 0 is "A" and, as the first part of a sequence, the full block; glyph 1 is the full
// block; glyph 2 the smiley; glyph 3 the right-pointing triangle (the font's name for code 16).
// A reader that took the sequence for a code point would give code 219 glyph 0.
std::vector<uint8_t> Psf2() {
  std::vector<uint8_t> font = {0x72, 0xB5, 0x4A, 0x86};
  // Version, header size, flags (a Unicode table), 8 glyphs of 8 bytes, 8 high, 8 wide.
  for (const uint32_t field : {0u, 32u, 1u, 8u, 8u, 8u, 8u}) PutLe32(font, field);
  const std::vector<uint8_t> rows = GlyphRows(8);
  font.insert(font.end(), rows.begin(), rows.end());
  const std::vector<uint8_t> table = {
      'A',  0xFE, 0xE2, 0x96, 0x88, 0xCC, 0x81, 0xFF,  // A; sequence U+2588 U+0301
      0xE2, 0x96, 0x88, 0xFF,                          // U+2588
      0xE2, 0x98, 0xBA, 0xFF,                          // U+263A
      0xE2, 0x96, 0xB6, 0xFF,                          // U+25B6
      0xFF, 0xFF, 0xFF, 0xFF,
  };
  font.insert(font.end(), table.begin(), table.end());
  return font;
}

std::vector<uint8_t> Psf1() {
  std::vector<uint8_t> font = {0x36, 0x04, 0x02, 8};  // 256 glyphs with a Unicode table
  const std::vector<uint8_t> rows = GlyphRows(256);
  font.insert(font.end(), rows.begin(), rows.end());
  const std::vector<std::vector<uint16_t>> lists = {
      {0x0041, 0xFFFE, 0x2588, 0x0301}, {0x2588}, {0x263A}, {0x25B6}};
  for (int glyph = 0; glyph < 256; ++glyph) {
    if (glyph < 4) {
      for (const uint16_t value : lists[static_cast<std::size_t>(glyph)]) PutLe16(font, value);
    }
    PutLe16(font, 0xFFFF);
  }
  return font;
}

class FontGenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("font_gen_test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes, bool gzip) {
    const fs::path path = dir_ / name;
    if (gzip) {
      gzFile file = gzopen(path.c_str(), "wb");
      gzwrite(file, bytes.data(), static_cast<unsigned>(bytes.size()));
      gzclose(file);
    } else {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    return path;
  }

  // Runs the tool; its exit status, and the header it made (empty if none).
  int Run(const fs::path& font, std::string& header, std::string& errors) {
    const fs::path out = dir_ / "glyphs.h", log = dir_ / "errors.txt";
    fs::remove(out);
    const std::string command = std::string(FONT_GEN_PATH) + " '" + font.string() + "' '" +
                                out.string() + "' 2>'" + log.string() + "'";
    const int status = std::system(command.c_str());
    std::ifstream file(out), log_file(log);
    header.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    errors.assign(std::istreambuf_iterator<char>(log_file), std::istreambuf_iterator<char>());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path dir_;
};

// The table's line for one code: "    {{0x.., ...}},  // 0x41".
std::string LineFor(const std::string& header, const char* code) {
  const std::size_t end = header.find(std::string("// ") + code + "\n");
  if (end == std::string::npos) return "";
  const std::size_t start = header.rfind('\n', end) + 1;
  return header.substr(start, end - start);
}

TEST_F(FontGenTest, BothFormatsMapCodesThroughTheUnicodeTable) {
  const std::string glyph0 = "    {{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}},  ";
  const std::string glyph1 = "    {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},  ";
  const std::string glyph2 = "    {{0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09}},  ";
  const std::string glyph3 = "    {{0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A}},  ";
  const std::string placeholder = "    {{0xFF, 0x81, 0xBD, 0xA5, 0xA5, 0xBD, 0x81, 0xFF}},  ";
  for (const auto& [name, bytes, gzip] :
       {std::tuple{"psf2.psf.gz", Psf2(), true}, std::tuple{"psf1.psf", Psf1(), false}}) {
    SCOPED_TRACE(name);
    std::string header, errors;
    ASSERT_EQ(Run(Write(name, bytes, gzip), header, errors), 0) << errors;
    EXPECT_EQ(LineFor(header, "0x41"), glyph0);
    EXPECT_EQ(LineFor(header, "0xDB"), glyph1);
    EXPECT_EQ(LineFor(header, "0x01"), glyph2);
    EXPECT_EQ(LineFor(header, "0x10"), glyph3);  // by its other name
    EXPECT_EQ(LineFor(header, "0x42"), placeholder);
    EXPECT_EQ(LineFor(header, "0x00"), placeholder);  // the font has no space
    EXPECT_NE(header.find("std::array<uint8_t, 252> kCodesWithoutGlyph = {{0, 2, 3,"),
              std::string::npos);
  }
}

TEST_F(FontGenTest, UnusableFontsFailWithAReasonAndNoHeader) {
  std::vector<uint8_t> tall = Psf1();
  tall[3] = 16;
  std::vector<uint8_t> no_table = Psf1();
  no_table[2] = 0x00;
  std::vector<uint8_t> cut = Psf2();
  cut.resize(cut.size() - 3);
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{'h', 'e', 'l', 'l', 'o'}, "font_gen: not a PSF font\n"},
      {tall, "font_gen: the font is not 8 pixels high\n"},
      {no_table, "font_gen: the font has no Unicode table\n"},
      {cut, "font_gen: the font's Unicode table is cut short\n"},
  };
  for (const auto& [bytes, message] : cases) {
    std::string header, errors;
    EXPECT_EQ(Run(Write("bad.psf", bytes, false), header, errors), 1);
    EXPECT_EQ(errors, message);
    EXPECT_EQ(header, "");
  }
  std::string header, errors;
  EXPECT_EQ(Run(dir_ / "missing.psf.gz", header, errors), 1);
  EXPECT_NE(errors.find("cannot open"), std::string::npos) << errors;
}

}  // namespace
