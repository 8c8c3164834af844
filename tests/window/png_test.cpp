/*
 * Checks the PNG encoder by reading its output back with a decoder written here on top of zlib,
 * and checks the file writer by what it leaves on disk. The in-memory tests pass images through
 * EncodePng and DecodePng and compare sizes and pixels, with a rendered text screen as the
 * realistic case. The file tests write into a scratch directory, then compare the bytes with
 * EncodePng's result and the directory listing with the exact names expected. For failures they
 * check the full error text as well as the listing.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/text_screen.h"
#include "platform/picture/png_writer.h"
#include "platform/picture/raster.h"
#include "tests/support/error_of.h"
#include "tests/support/scratch_dir.h"

namespace platform::picture {
namespace {

namespace fs = std::filesystem;

// PNG integers are big-endian: bytes 00 00 02 80 give 640. The casts come before the shifts
// because a plain uint8_t would be promoted to signed int. The caller must make sure that four
// bytes are there from `at`.
uint32_t Be32(const std::vector<uint8_t>& bytes, std::size_t at) {
  return static_cast<uint32_t>(bytes[at]) << 24 | static_cast<uint32_t>(bytes[at + 1]) << 16 |
         static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

struct Chunk {
  std::string type;
  std::vector<uint8_t> data;
};

// Reads a PNG file's chunks back, checking the signature, each chunk's CRC and that nothing
// follows IEND; then inflates the image data and undoes the (unfiltered) rows.
RgbImage DecodePng(const std::vector<uint8_t>& png, std::vector<std::string>& types) {
  const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. IHDR with 13 data bytes
  // thus runs from 8 to 33, where the next chunk begins.
  while (at + 12 <= png.size()) {
    const uint32_t length = Be32(png, at);
    // A length that runs past the file ends the walk before anything is read there; `at` then
    // stays short of the end and the size check after the loop fails.
    if (at + 12 + length > png.size()) break;
    const uint8_t* type_and_data = png.data() + at + 4;
    // The CRC covers the type and the data but not the length field, hence length + 4 bytes
    // starting at the type.
    const uint32_t crc = static_cast<uint32_t>(crc32(0L, type_and_data, length + 4));
    EXPECT_EQ(Be32(png, at + 8 + length), crc) << "chunk at " << at;
    chunks.push_back({std::string(type_and_data, type_and_data + 4),
                      std::vector<uint8_t>(type_and_data + 4, type_and_data + 4 + length)});
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size()) << "bytes after the last chunk";
  // Types are appended, so the caller passes an empty vector. They are filled in before the header
  // check, so the caller can still compare them when decoding gives up.
  for (const Chunk& chunk : chunks) types.push_back(chunk.type);
  // The header bytes are indexed up to 12 below, so a wrong first chunk must return here.
  if (chunks.size() < 2 || chunks.front().type != "IHDR" || chunks.front().data.size() != 13) {
    ADD_FAILURE() << "no IHDR";
    return {};
  }
  const std::vector<uint8_t>& header = chunks.front().data;
  EXPECT_EQ(header[8], 8) << "bit depth";
  EXPECT_EQ(header[9], 2) << "colour type RGB";
  EXPECT_EQ(header[10] | header[11] | header[12], 0) << "methods";
  RgbImage image{static_cast<int>(Be32(header, 0)), static_cast<int>(Be32(header, 4)), {}};
  std::vector<uint8_t> packed;
  for (const Chunk& chunk : chunks) {
    // One zlib stream may be split over several IDAT chunks, so their data is joined before
    // inflating.
    if (chunk.type == "IDAT") packed.insert(packed.end(), chunk.data.begin(), chunk.data.end());
  }
  const std::size_t row_bytes = static_cast<std::size_t>(image.width_px) * 3;
  // Each row has a filter byte before its pixels, and one spare byte is added at the end. A 3 x 2
  // image needs 2 * (9 + 1) = 20 bytes and gets 21, so a stream that is one byte too long shows up
  // in raw_size instead of just filling the buffer.
  std::vector<uint8_t> raw((row_bytes + 1) * static_cast<std::size_t>(image.height_px) + 1);
  uLongf raw_size = static_cast<uLongf>(raw.size());
  EXPECT_EQ(uncompress(raw.data(), &raw_size, packed.data(), static_cast<uLong>(packed.size())),
            Z_OK);
  EXPECT_EQ(raw_size, raw.size() - 1);
  for (std::size_t row = 0; row < static_cast<std::size_t>(image.height_px); ++row) {
    EXPECT_EQ(raw[row * (row_bytes + 1)], 0) << "row " << row << " filter";
    // Skips the row's filter byte: with 9 bytes a row, row 1 starts at 10 and its pixels at 11.
    const auto first = raw.begin() + static_cast<std::ptrdiff_t>(row * (row_bytes + 1) + 1);
    image.pixels.insert(image.pixels.end(), first, first + static_cast<std::ptrdiff_t>(row_bytes));
  }
  return image;
}

// Binary mode keeps the bytes as they are on disk; a file that cannot be opened reads as empty.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The 15 characters take columns 34 to 48 of row 24 in yellow on blue, and the rest of the screen
// stays black. The pixel checks below depend on this position and these colours.
RgbImage ScreenPicture() {
  machine::TextScreen screen;
  screen.SetTextMode(80, 50);
  screen.MoveCursor(24, 34);
  screen.SetColour(14, 1);
  screen.PrintText("HELLO WORLD !!!", machine::Newline::No);
  return RasterizeImage(screen.Cells(), BlinkPhase::Shown);
}

class PngFileTest : public ::testing::Test {
 protected:
  std::vector<std::string> Listing() const { return scratch_.Listing(); }
  // Must stay declared before dir_, which is a reference initialised from it. Each test has its
  // own fixture object and so its own ScratchDir.
  test_support::ScratchDir scratch_{"png_test"};
  const fs::path& dir_ = scratch_.path();
};

TEST(Png, RoundTripOfASmallImageAndAScreenPicture) {
  // 3 x 2, every pixel different, so a swapped channel, row or column shows.
  const RgbImage small{3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}};
  for (const RgbImage& image : {small, ScreenPicture()}) {
    std::vector<std::string> types;
    const RgbImage decoded = DecodePng(EncodePng(image), types);
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    EXPECT_EQ(decoded.width_px, image.width_px);
    EXPECT_EQ(decoded.height_px, image.height_px);
    EXPECT_TRUE(decoded.pixels == image.pixels);
  }
  // The picture's "H" at (24, 34): its left column is yellow, the cell's middle top blue.
  std::vector<std::string> types;
  const RgbImage picture = DecodePng(EncodePng(ScreenPicture()), types);
  const auto pixel = [&picture](int x, int y) {
    // The pixel's first byte in rows of 640 pixels, 3 bytes each: (264, 184) gives (184 * 640 +
    // 264) * 3 = 354072.
    const auto at = static_cast<std::size_t>((y * 640 + x) * 3);
    return std::vector<uint8_t>(picture.pixels.begin() + static_cast<std::ptrdiff_t>(at),
                                picture.pixels.begin() + static_cast<std::ptrdiff_t>(at + 3));
  };
  // Screen positions count from 1 and cells are 8 pixels wide and high, so column 34 starts at x =
  // 33 * 8 = 264 and row 24 at y = 23 * 8 = 184.
  EXPECT_EQ(pixel(33 * 8, 23 * 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x55}));
  EXPECT_EQ(pixel(33 * 8 + 3, 23 * 8), (std::vector<uint8_t>{0x00, 0x00, 0xAA}));
  EXPECT_EQ(pixel(0, 0), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Png, MalformedImageIsRefused) {
  // 2 x 2 pixels need 12 bytes, so 11 is one short. The 0 x 0 image has a matching, empty buffer
  // and must be refused for its size alone.
  EXPECT_TRUE(EncodePng(RgbImage{2, 2, std::vector<uint8_t>(11)}).empty());
  EXPECT_TRUE(EncodePng(RgbImage{0, 0, {}}).empty());
}

TEST_F(PngFileTest, WritesTheSameBytesEveryTimeAndLeavesOnlyTheFile) {
  const RgbImage picture = ScreenPicture();
  ASSERT_EQ(test_support::ErrorOf(WritePng((dir_ / "a.png").string(), picture)), std::nullopt);
  ASSERT_EQ(test_support::ErrorOf(WritePng((dir_ / "b.png").string(), picture)), std::nullopt);
  ASSERT_EQ(test_support::ErrorOf(WritePng((dir_ / "b.png").string(), picture)),
            std::nullopt);  // replaces it
  // The exact listing also shows that no temporary file stays behind, even after b.png was
  // replaced.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"a.png", "b.png"}));
  const std::vector<uint8_t> bytes = ReadFile(dir_ / "a.png");
  EXPECT_EQ(bytes, ReadFile(dir_ / "b.png"));
  EXPECT_EQ(bytes, EncodePng(picture));
}

TEST_F(PngFileTest, FailuresGiveOneLineAndLeaveNoFile) {
  fs::create_directory(dir_ / "taken.png");  // a directory where the file should go
  struct Case {
    fs::path path;
    RgbImage image;
    std::string error;
  };
  // Three different causes: the parent directory does not exist, the target is a directory, and
  // the image holds 5 bytes where 4 x 4 pixels need 48. The first two messages end in the system's
  // own error text.
  const std::vector<Case> cases = {
      {dir_ / "missing" / "act1.png", ScreenPicture(),
       "cannot write " + (dir_ / "missing" / "act1.png").string() + ": No such file or directory"},
      {dir_ / "taken.png", ScreenPicture(),
       "cannot write " + (dir_ / "taken.png").string() + ": Is a directory"},
      {dir_ / "bad.png", RgbImage{4, 4, std::vector<uint8_t>(5)},
       "cannot write " + (dir_ / "bad.png").string() + ": the image is not 4 x 4 RGB pixels"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test_support::ErrorOf(WritePng(c.path.string(), c.image)), c.error);
  }
  // Neither bad.png nor the directory "missing" may have been created, and the check after this
  // one makes sure nothing was put inside taken.png either.
  EXPECT_EQ(Listing(), (std::vector<std::string>{"taken.png"}));
  EXPECT_TRUE(fs::is_empty(dir_ / "taken.png"));
}

}  // namespace
}  // namespace platform::picture
