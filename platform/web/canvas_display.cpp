#include "platform/web/canvas_display.h"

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
  machine::CellBytes cells{};
  screen_.CopyCells(cells);
  const BlinkPhase phase = BlinkPhaseAt(elapsed_ms);
  if (drawn_ && cells == cells_ && phase == phase_) return false;
  cells_ = cells;
  phase_ = phase;
  drawn_ = true;
  picture::RasterizeXrgb(cells_, phase_, pixels_);
  for (uint32_t& pixel : pixels_) pixel = CanvasPixel(pixel);
  ++frames_drawn_;
  return true;
}

}  // namespace platform::web
