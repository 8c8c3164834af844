#include "platform/web/canvas_display.h"

#include <algorithm>
#include <string>

#include "machine/fatal_error.h"

namespace platform::web {

void CanvasDisplay::EnterTextMode(int columns, int rows) {
  if (columns != machine::kScreenColumns || rows != machine::kScreenRows) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              "the canvas shows 80 x 50 cells, not " + std::to_string(columns) +
                                  " x " + std::to_string(rows));
  }
}

bool CanvasDisplay::DrawFrame(int64_t elapsed_ms) {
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
  changed_top_px_ = std::min(first_row, last_row + 1) * picture::kGlyphHeightPx;
  changed_height_px_ = (last_row + 1) * picture::kGlyphHeightPx - changed_top_px_;
  // Only those rows are made: a greeting or a block changes one row of the 50.
  picture::RasterizeRowsXrgb(cells, phase, changed_top_px_ / picture::kGlyphHeightPx,
                             changed_height_px_ / picture::kGlyphHeightPx, pixels_);
  const auto first_pixel = static_cast<std::size_t>(changed_top_px_ * picture::kFrameWidthPx);
  const auto pixel_count = static_cast<std::size_t>(changed_height_px_ * picture::kFrameWidthPx);
  for (uint32_t& pixel : std::span(pixels_).subspan(first_pixel, pixel_count)) {
    pixel = CanvasPixel(pixel);
  }
  // The page puts these pixels on the canvas in the same turn.
  presenter_.Presented();
  ++frames_drawn_;
  return true;
}

}  // namespace platform::web
