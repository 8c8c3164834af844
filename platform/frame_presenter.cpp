#include "platform/frame_presenter.h"

namespace platform {
namespace {

// The blink phase changes the picture only where a cell blinks (attribute bit 7).
bool AnyCellBlinks(const machine::CellBytes& cells) {
  for (std::size_t at = 1; at < cells.size(); at += 2) {
    if ((cells[at] & 0x80) != 0) return true;
  }
  return false;
}

}  // namespace

FramePresenter::Outcome FramePresenter::Next() {
  const int64_t now_ms = clock_.NowMs();
  machine::CellBytes cells = shown_cells_;
  // Hidden by a jump under way: the cells shown stay, and only the blink phase moves.
  static_cast<void>(CopyCellsToShow(screen_, player_, cells));
  const BlinkPhase phase =
      BlinkPhaseAt(now_ms - epoch_ms_, calm_ == Calm::On ? kCalmBlinkCycleMs : kBlinkCycleMs);
  if (shown_any_ && cells == shown_cells_ && (phase == shown_phase_ || !AnyCellBlinks(cells))) {
    return Outcome::Unchanged;
  }
  bool large = false;
  if (calm_ == Calm::On) {
    switch (calm_policy_.Consider(shown_cells_, shown_phase_, cells, phase, now_ms)) {
      case CalmPolicy::Verdict::Hold:
        ++frames_held_;
        return Outcome::Held;
      case CalmPolicy::Verdict::ShowLarge:
        large = true;
        break;
      case CalmPolicy::Verdict::Show:
        break;
    }
  } else {
    large = CalmPolicy::IsLargeTransition(shown_cells_, shown_phase_, cells, phase);
  }
  // A picture let through before and never reported presented went out before this one.
  Presented();
  shown_cells_ = cells;
  shown_phase_ = phase;
  shown_any_ = true;
  awaiting_present_ = true;
  awaiting_large_ = large;
  return Outcome::Show;
}

void FramePresenter::Presented() {
  if (!awaiting_present_) return;
  awaiting_present_ = false;
  if (!awaiting_large_) return;
  large_transitions_.fetch_add(1, std::memory_order_relaxed);
  if (calm_ == Calm::On) calm_policy_.Shown(clock_.NowMs());
}

}  // namespace platform
