/*
 * Draws a text screen's character cells as pixels. RasterizeCells finds each cell's glyph and
 * colours and passes every pixel, with its index in the frame, to a callback; the public functions
 * differ in what the callback writes, three bytes or one 32-bit word, and in the rows they cover.
 * Nothing is kept between calls, so the caller gives the blink phase each time.
 */
#include "platform/picture/raster.h"

#include <algorithm>

#include "platform/palette.h"
#include "platform/picture/glyphs.h"

namespace platform::picture {
namespace {

// The palette in the pixels' own layout, looked up for every cell.
constexpr std::array<uint32_t, 16> kPackedPalette = [] {
  std::array<uint32_t, 16> packed{};
  for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = kPalette[i].Packed();
  return packed;
}();

// The one walk over the cells that every pixel layout shares; `store(pixel_index, rgb)` writes a
// pixel in the layout's own form.
template <typename Store>
void RasterizeCells(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase,
                    Store store, int first_row = 0, int row_count = machine::kScreenRows) {
  constexpr uint8_t kBlinkBit = 0x80;
  for (int row = first_row; row < first_row + row_count; ++row) {
    for (int column = 0; column < machine::kScreenColumns; ++column) {
      // CellOffset is given rows and columns counted from 1. A cell is its character code, then
      // its attribute: 0x9E means blinking, background 1, foreground 14.
      const auto offset = static_cast<std::size_t>(machine::CellOffset(row + 1, column + 1));
      const uint8_t attribute = cells[offset + 1];
      const uint32_t foreground = kPackedPalette[attribute & 0x0F];
      const uint32_t background = kPackedPalette[(attribute >> 4) & 0x07];
      const bool hidden = (attribute & kBlinkBit) != 0 && phase == BlinkPhase::Hidden;
      const Glyph& glyph = GlyphFor(cells[offset]);
      for (int glyph_row = 0; glyph_row < kGlyphHeightPx; ++glyph_row) {
        // With no bits set, a hidden cell is still painted, all in its background colour.
        const uint8_t bits = hidden ? uint8_t{0} : glyph[static_cast<std::size_t>(glyph_row)];
        // The frame index of this glyph row's left pixel: cell row 1, column 2, glyph row 3 gives
        // (8 + 3) * 640 + 16 = 7056.
        const int first =
            (row * kGlyphHeightPx + glyph_row) * kFrameWidthPx + column * kGlyphWidthPx;
        for (int x = 0; x < kGlyphWidthPx; ++x) {
          store(first + x, (bits & (0x80 >> x)) != 0 ? foreground : background);
        }
      }
    }
  }
}

}  // namespace

void RasterizeRgb(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase,
                  std::span<uint8_t, kRgbFrameBytes> out) {
  RasterizeCells(cells, phase, [out](int pixel, uint32_t rgb) {
    const auto at = static_cast<std::size_t>(pixel) * 3;
    out[at] = static_cast<uint8_t>(rgb >> 16);
    out[at + 1] = static_cast<uint8_t>(rgb >> 8);
    out[at + 2] = static_cast<uint8_t>(rgb);
  });
}

RgbImage RasterizeImage(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase) {
  RgbImage image{kFrameWidthPx, kFrameHeightPx, std::vector<uint8_t>(kRgbFrameBytes)};
  // The fixed-size span requires exactly kRgbFrameBytes bytes, which the line above allocates.
  RasterizeRgb(cells, phase, std::span<uint8_t, kRgbFrameBytes>(image.pixels));
  return image;
}

void RasterizeXrgb(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase,
                   std::span<uint32_t, kFramePixels> out) {
  RasterizeCells(cells, phase,
                 [out](int pixel, uint32_t rgb) { out[static_cast<std::size_t>(pixel)] = rgb; });
}

void RasterizeRowsXrgb(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase,
                       int first_row, int row_count, std::span<uint32_t, kFramePixels> out) {
  // The start is limited first because the count's limit depends on it: of 50 rows, start 48 and
  // count 5 draw rows 48 and 49, and a start of 50 or more draws none.
  first_row = std::clamp(first_row, 0, machine::kScreenRows);
  row_count = std::clamp(row_count, 0, machine::kScreenRows - first_row);
  RasterizeCells(
      cells, phase, [out](int pixel, uint32_t rgb) { out[static_cast<std::size_t>(pixel)] = rgb; },
      first_row, row_count);
}

}  // namespace platform::picture
