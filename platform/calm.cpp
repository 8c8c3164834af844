/*
 * Reduces each character cell to one luminance, counts the cells that jump between two pictures,
 * and from that count decides whether the next picture may go out. Only Consider keeps state: the
 * time of the last large transition and a running total. The rest depends on its arguments alone.
 */
#include "platform/calm.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform {

double CalmPolicy::CellLuminance(uint8_t character, uint8_t attribute, BlinkPhase phase) {
  const bool blank = character == 0 || character == ' ' || character == 255;
  const bool blinked_out = (attribute & 0x80) != 0 && phase == BlinkPhase::Hidden;
  // Bits 4 to 6 hold the background and the low four the foreground, so 0x9E gives colour 14 while
  // visible and 1 while blinked out.
  const int colour = blank || blinked_out ? (attribute >> 4) & 7 : attribute & 15;
  return kPaletteLuminance[static_cast<std::size_t>(colour)];
}

namespace {

// The transition cells from one picture to the other, counted until there are more than
// `stop_above`.
int CountTransitionCells(const machine::CellBytes& from, BlinkPhase from_phase,
                         const machine::CellBytes& to, BlinkPhase to_phase, int stop_above) {
  int cells = 0;
  // Stopping at stop_above + 1 is enough for the caller's "more than" test.
  for (std::size_t at = 0; at < from.size() && cells <= stop_above; at += 2) {
    // Equal bytes can still look different when the phases differ, because a blinking cell appears
    // or vanishes.
    if (from[at] == to[at] && from[at + 1] == to[at + 1] && from_phase == to_phase) continue;
    const double before = CalmPolicy::CellLuminance(from[at], from[at + 1], from_phase);
    const double after = CalmPolicy::CellLuminance(to[at], to[at + 1], to_phase);
    if (std::abs(after - before) >= CalmPolicy::kTransitionLuminance &&
        std::min(before, after) < CalmPolicy::kDarkerBelow) {
      ++cells;
    }
  }
  return cells;
}

}  // namespace

int CalmPolicy::TransitionCells(const machine::CellBytes& from, BlinkPhase from_phase,
                                const machine::CellBytes& to, BlinkPhase to_phase) {
  return CountTransitionCells(from, from_phase, to, to_phase, std::numeric_limits<int>::max());
}

bool CalmPolicy::IsLargeTransition(const machine::CellBytes& from, BlinkPhase from_phase,
                                   const machine::CellBytes& to, BlinkPhase to_phase) {
  return CountTransitionCells(from, from_phase, to, to_phase, kLargeAreaCells) > kLargeAreaCells;
}

CalmPolicy::Verdict CalmPolicy::Consider(const machine::CellBytes& shown, BlinkPhase shown_phase,
                                         const machine::CellBytes& next, BlinkPhase next_phase,
                                         int64_t now_ms) {
  if (!IsLargeTransition(shown, shown_phase, next, next_phase)) return Verdict::Show;
  // Holding changes no state, so retries cannot prolong the wait: after a large transition at 1000
  // ms, 1349 is held and 1350 passes.
  if (last_large_ms_ && now_ms - *last_large_ms_ < kLargeTransitionSpacingMs) return Verdict::Hold;
  last_large_ms_ = now_ms;
  ++large_transitions_;
  return Verdict::ShowLarge;
}

}  // namespace platform
