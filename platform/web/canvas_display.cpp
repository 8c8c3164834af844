/*
 * Turns the text screen's cells into a canvas picture and finds the band of rows that changed.
 * DrawFrame asks the presenter for a frame, compares its cells and blink phase with those last
 * drawn, and then stores them as the new reference. RasterizeRows reads that stored copy, so
 * storing must come before rasterizing.
 */
#include "platform/web/canvas_display.h"

#include <algorithm>
#include <string>

#include "machine/fatal_error.h"
#include "platform/palette.h"
#include "platform/picture/glyphs.h"

namespace platform::web {
namespace {

// The glyphs lie end to end in code order, so at 8 bytes each the glyph of code 65 starts at byte
// 520.
constexpr std::array<uint8_t, kGlyphTableBytes> kGlyphTable = [] {
  std::array<uint8_t, kGlyphTableBytes> table{};
  for (std::size_t code = 0; code < 256; ++code) {
    const picture::Glyph& glyph = picture::GlyphFor(static_cast<uint8_t>(code));
    std::copy(glyph.begin(), glyph.end(), table.begin() + code * glyph.size());
  }
  return table;
}();

constexpr std::array<uint8_t, 16 * 3> kPaletteRgb = [] {
  std::array<uint8_t, 16 * 3> table{};
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    table[i * 3] = kPalette[i].red;
    table[i * 3 + 1] = kPalette[i].green;
    table[i * 3 + 2] = kPalette[i].blue;
  }
  return table;
}();

}  // namespace

std::span<const uint8_t, kGlyphTableBytes> GlyphTable() {
  return kGlyphTable;
}
std::span<const uint8_t, 16 * 3> PaletteRgb() {
  return kPaletteRgb;
}

void CanvasDisplay::EnterTextMode(int columns, int rows) {
  if (columns != machine::kScreenColumns || rows != machine::kScreenRows) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              "the canvas shows 80 x 50 cells, not " + std::to_string(columns) +
                                  " x " + std::to_string(rows));
  }
}

bool CanvasDisplay::DrawFrame(int64_t elapsed_ms, Pixels pixels) {
  // The presenter was built on this clock, so the time has to be set before Next is called.
  frame_time_.Set(elapsed_ms);
  if (presenter_.Next() != FramePresenter::Outcome::Show) return false;
  const machine::CellBytes& cells = presenter_.cells();
  const BlinkPhase phase = presenter_.phase();
  // The rows whose cells look different now: changed, or blinking across a change of phase.
  int first_row = machine::kScreenRows;
  int last_row = -1;
  for (int row = 0; row < machine::kScreenRows; ++row) {
    const auto begin = static_cast<std::size_t>(row * machine::kScreenColumns * 2);
    for (std::size_t at = begin; at < begin + machine::kScreenColumns * 2; at += 2) {
      // Bit 7 of a cell's second byte marks blinking; a steady cell is not redrawn for a change of
      // phase alone.
      const bool blinks = ((cells[at + 1] | drawn_cells_[at + 1]) & 0x80) != 0;
      if (!drawn_ || cells[at] != drawn_cells_[at] || cells[at + 1] != drawn_cells_[at + 1] ||
          (blinks && phase != drawn_phase_)) {
        first_row = std::min(first_row, row);
        last_row = row;
        break;
      }
    }
  }
  drawn_cells_ = cells;
  drawn_phase_ = phase;
  drawn_ = true;
  // With no row different, first_row is still 50 and last_row -1, which gives top 0 and height 0,
  // an empty band. Rows 3 to 5 give top 24 and height 24.
  changed_top_px_ = std::min(first_row, last_row + 1) * picture::kGlyphHeightPx;
  changed_height_px_ = (last_row + 1) * picture::kGlyphHeightPx - changed_top_px_;
  // Only those rows are made: a greeting or a block changes one row of the 50.
  if (pixels == Pixels::Module) {
    RasterizeRows(changed_top_px_ / picture::kGlyphHeightPx,
                  changed_height_px_ / picture::kGlyphHeightPx);
  }
  // The page puts this frame on the canvas in the same turn.
  presenter_.Presented();
  ++frames_drawn_;
  return true;
}

void CanvasDisplay::RasterizeShown() {
  RasterizeRows(0, machine::kScreenRows);
  // The band becomes the whole picture, so a page that copies only the band gets all of it.
  changed_top_px_ = 0;
  changed_height_px_ = picture::kFrameHeightPx;
}

void CanvasDisplay::RasterizeRows(int first_row, int row_count) {
  picture::RasterizeRowsXrgb(drawn_cells_, drawn_phase_, first_row, row_count, pixels_);
  const auto first_pixel =
      static_cast<std::size_t>(first_row * picture::kGlyphHeightPx * picture::kFrameWidthPx);
  const auto pixel_count =
      static_cast<std::size_t>(row_count * picture::kGlyphHeightPx * picture::kFrameWidthPx);
  // The conversion swaps red and blue, so a second pass would swap them back: only the rows just
  // rasterized may be converted. 0x00AA5500 becomes 0xFF0055AA.
  for (uint32_t& pixel : std::span(pixels_).subspan(first_pixel, pixel_count)) {
    pixel = CanvasPixel(pixel);
  }
}

}  // namespace platform::web
