#include <array>

#include "show/show.h"

namespace show {
namespace {

constexpr int kPasses = 16;
// The pause after each pass ends once the clock has moved more than this; with the PC's timer
// it lasts one tick of about 55 ms.
constexpr float kPassPauseSeconds = 0.01f;

}  // namespace

void Show::BlurFade() {
  using machine::kScreenColumns;
  using machine::kScreenRows;
  // Rows and columns from 1, with a border of zeros around the screen.
  std::array<std::array<int16_t, kScreenColumns + 2>, kScreenRows + 2> fadeTable{};
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenColumns; ++c) {
      fadeTable[r][c] = static_cast<int16_t>(screen_.ReadCellByte(machine::CellOffset(r, c) + 1));
    }
  }
  for (int pass = 1; pass <= kPasses; ++pass) {
    // In place, in reading order: the left and upper neighbours already hold this pass's values.
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        const int sum = 8 * fadeTable[r][c] + fadeTable[r][c - 1] + fadeTable[r][c + 1] +
                        fadeTable[r - 1][c] + fadeTable[r + 1][c];
        fadeTable[r][c] = static_cast<int16_t>(sum / 12);
      }
    }
    for (int r = 1; r <= kScreenRows; ++r) {
      for (int c = 1; c <= kScreenColumns; ++c) {
        screen_.WriteCellByte(machine::CellOffset(r, c) + 1, fadeTable[r][c]);
      }
    }
    const float t0 = ReadClock();
    while (SecondsSince(t0) <= static_cast<double>(kPassPauseSeconds)) {
    }
  }
}

}  // namespace show
