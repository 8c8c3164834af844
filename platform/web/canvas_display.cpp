#include "platform/web/canvas_display.h"

#include <string>

#include "machine/fatal_error.h"

namespace platform::web {
namespace {

// The blink phase changes the picture only where a cell blinks (attribute bit 7).
bool AnyCellBlinks(const machine::CellBytes& cells) {
  for (std::size_t at = 1; at < cells.size(); at += 2) {
    if ((cells[at] & 0x80) != 0) return true;
  }
  return false;
}

}  // namespace

void CanvasDisplay::EnterTextMode(int columns, int rows) {
  if (columns != machine::kScreenColumns || rows != machine::kScreenRows) {
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              "the canvas shows 80 x 50 cells, not " + std::to_string(columns) +
                                  " x " + std::to_string(rows));
  }
}

bool CanvasDisplay::DrawFrame(int64_t elapsed_ms) {
  machine::CellBytes cells = cells_;
  // Hidden by a jump under way: the cells shown stay, and only the blink phase moves.
  static_cast<void>(CopyCellsToShow(screen_, player_, cells));
  const BlinkPhase phase =
      BlinkPhaseAt(elapsed_ms, calm_ == Calm::On ? kCalmBlinkCycleMs : kBlinkCycleMs);
  if (drawn_ && cells == cells_ && (phase == phase_ || !AnyCellBlinks(cells))) return false;
  if (calm_ == Calm::On) {
    if (calm_policy_.Consider(cells_, phase_, cells, phase, elapsed_ms) ==
        CalmPolicy::Verdict::Hold) {
      ++frames_held_;
      return false;
    }
  } else if (CalmPolicy::TransitionCells(cells_, phase_, cells, phase) >
             CalmPolicy::kLargeAreaCells) {
    ++large_transitions_;
  }
  cells_ = cells;
  phase_ = phase;
  drawn_ = true;
  picture::RasterizeXrgb(cells_, phase_, pixels_);
  for (uint32_t& pixel : pixels_) pixel = CanvasPixel(pixel);
  ++frames_drawn_;
  return true;
}

}  // namespace platform::web
