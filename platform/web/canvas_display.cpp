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
  frame_time_.Set(elapsed_ms);
  if (presenter_.Next() != FramePresenter::Outcome::Show) return false;
  picture::RasterizeXrgb(presenter_.cells(), presenter_.phase(), pixels_);
  for (uint32_t& pixel : pixels_) pixel = CanvasPixel(pixel);
  // The page puts these pixels on the canvas in the same turn.
  presenter_.Presented();
  ++frames_drawn_;
  return true;
}

}  // namespace platform::web
