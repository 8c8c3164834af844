#include "platform/terminal/charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace platform::terminal {
namespace {

TEST(Charset, ChosenFromTheCodesetName) {
  struct Case {
    const char* codeset;
    Charset charset;
  };
  // Case and the hyphen don't matter, but the whole name must match: "UTF-8x" and "UTF" both fall
  // back to ASCII.
  const Case cases[] = {
      {"UTF-8", Charset::Utf8},           {"utf8", Charset::Utf8},        {"Utf-8", Charset::Utf8},
      {"ANSI_X3.4-1968", Charset::Ascii}, {"ISO-8859-1", Charset::Ascii}, {"", Charset::Ascii},
      {"UTF-16", Charset::Ascii},         {"UTF-8x", Charset::Ascii},     {"UTF", Charset::Ascii},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseCharset(c.codeset), c.charset) << c.codeset;
}

TEST(Charset, KnownGlyphsInUtf8) {
  struct Case {
    uint8_t code;
    std::string utf8;
  };
  const Case cases[] = {
      {219, "\xE2\x96\x88"},  // full block
      {32, " "},
      {0, " "},
      {'A', "A"},
      {1, "\xE2\x98\xBA"},    // white smiling face
      {127, "\xE2\x8C\x82"},  // house
      {128, "\xC3\x87"},      // C cedilla
      {176, "\xE2\x96\x91"},  // light shade
      {205, "\xE2\x95\x90"},  // double horizontal
      {227, "\xCF\x80"},      // pi
      {255, "\xC2\xA0"},      // no-break space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GlyphBytes(c.code, Charset::Utf8), c.utf8) << int{c.code};
  }
}

// Decodes one well-formed UTF-8 character, or nothing.
std::optional<char32_t> DecodeUtf8(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto lead = static_cast<uint8_t>(bytes[0]);
  // Continuation bytes and four-byte leads get length 0 and are refused below.
  const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 0;
  if (length == 0 || bytes.size() != length) return std::nullopt;
  // E2 96 88 starts as 0x02, becomes 0x96, then 0x2588.
  char32_t value = length == 1 ? lead : length == 2 ? lead & 0x1F : lead & 0x0F;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<uint8_t>(bytes[i]);
    if (next >> 6 != 2) return std::nullopt;
    value = value << 6 | (next & 0x3F);
  }
  // Refuses overlong forms: C1 81 would decode to 0x41, below the two-byte minimum 0x80.
  const char32_t shortest = length == 1 ? 0 : length == 2 ? 0x80 : 0x800;
  if (value < shortest) return std::nullopt;
  return value;
}

TEST(Charset, AllCodesRoundTripThroughUtf8) {
  std::set<char32_t> seen;
  // An int, since a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    const std::string_view bytes = GlyphBytes(c, Charset::Utf8);
    const std::optional<char32_t> decoded = DecodeUtf8(bytes);
    ASSERT_TRUE(decoded.has_value()) << code;
    EXPECT_EQ(*decoded, kCp437ToUnicode[c]) << code;
    // Nothing a terminal would act on instead of showing.
    EXPECT_FALSE(*decoded < 0x20 || (*decoded >= 0x7F && *decoded < 0xA0)) << code;
    if (code >= 32 && code <= 126) {
      EXPECT_EQ(*decoded, static_cast<char32_t>(code));
    }
    // Code 0 is drawn as a space, like 32, so it would fail the uniqueness check.
    if (code != 0) {
      EXPECT_TRUE(seen.insert(*decoded).second) << code << " shares its glyph";
    }
  }
}

TEST(Charset, AsciiStandInsArePrintable) {
  for (int code = 0; code < 256; ++code) {
    const std::string_view bytes = GlyphBytes(static_cast<uint8_t>(code), Charset::Ascii);
    // Stops the test here, because bytes[0] below needs a character to read.
    ASSERT_EQ(bytes.size(), 1u) << code;
    EXPECT_TRUE(bytes[0] >= 32 && bytes[0] <= 126) << code;
    if (code >= 32 && code <= 126) {
      EXPECT_EQ(bytes[0], static_cast<char>(code));
    }
  }
  EXPECT_EQ(GlyphBytes(219, Charset::Ascii), "#");
  EXPECT_EQ(GlyphBytes(196, Charset::Ascii), "-");
  EXPECT_EQ(GlyphBytes(179, Charset::Ascii), "|");
  EXPECT_EQ(GlyphBytes(130, Charset::Ascii), "e");
}

}  // namespace
}  // namespace platform::terminal
