#pragma once

#include <cstdint>

#include "machine/text_screen.h"

namespace platform_test {

inline constexpr int kCells = machine::kScreenColumns * machine::kScreenRows;
inline constexpr uint8_t kBlock = 219;

// Fills the first `count` cells with full blocks of `attribute`, the rest with black blanks.
inline void FillBlocks(machine::TextScreen& screen, int count, int attribute) {
  for (int cell = 0; cell < kCells; ++cell) {
    screen.WriteCellByte(cell * 2, cell < count ? kBlock : ' ');
    screen.WriteCellByte(cell * 2 + 1, cell < count ? attribute : 0);
  }
}

}  // namespace platform_test
