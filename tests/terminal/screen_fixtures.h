#pragma once

// Screens like the ones the show draws, made through the text screen itself, for the renderer
// tests and benchmarks. Deterministic for a given seed.

#include <cstdint>
#include <string_view>

#include "machine/text_screen.h"

namespace terminal_test {

inline constexpr std::string_view kGreeting = "HELLO WORLD !!!";
inline constexpr uint8_t kFullBlock = 219;

// A small linear congruential generator: the fixtures need repeatable, not good, numbers.
class FixtureRandom {
 public:
  explicit FixtureRandom(uint32_t seed) : state_(seed) {}
  // 0 to bound - 1.
  int Below(int bound) {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(bound));
  }

 private:
  uint32_t state_;
};

// The screen after SetTextMode: blanks in light grey on black.
inline machine::CellBytes BlankScreen() {
  machine::TextScreen screen;
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  return screen.Cells();
}

// The greeting scattered `count` times in random colours over a blank screen.
inline machine::CellBytes GreetingScreen(int count, uint32_t seed) {
  FixtureRandom random(seed);
  machine::TextScreen screen;
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  for (int i = 0; i < count; ++i) {
    screen.SetColour(1 + random.Below(15));
    screen.MoveCursor(
        1 + random.Below(machine::kTextAreaRows),
        1 + random.Below(machine::kScreenColumns + 1 - static_cast<int>(kGreeting.size())));
    screen.PrintText(kGreeting, machine::Newline::No);
  }
  return screen.Cells();
}

// Rows 1 to 49 full of blocks, 3,920 of them, each in a random foreground on black.
inline machine::CellBytes ColourBandScreen(uint32_t seed) {
  FixtureRandom random(seed);
  machine::TextScreen screen;
  screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
  for (int row = 1; row <= machine::kTextAreaRows; ++row) {
    for (int column = 1; column <= machine::kScreenColumns; ++column) {
      const int offset = machine::CellOffset(row, column);
      screen.WriteCellByte(offset, kFullBlock);
      screen.WriteCellByte(offset + 1, random.Below(16));
    }
  }
  return screen.Cells();
}

// Any character in any attribute, half of them blinking, in every cell.
inline machine::CellBytes MixedScreen(uint32_t seed) {
  FixtureRandom random(seed);
  machine::CellBytes cells{};
  for (auto& byte : cells) byte = static_cast<uint8_t>(random.Below(256));
  return cells;
}

// What the display driver shows: scattered greetings in rows 1 to 20, the greeting where the
// show puts its first one (row 24, column 34, light grey), and blinking text at the start of
// row 50.
inline void DrawDriverFixture(machine::TextScreen& screen) {
  FixtureRandom random(42);
  for (int i = 0; i < 20; ++i) {
    screen.SetColour(1 + random.Below(15));
    screen.MoveCursor(1 + random.Below(20), 1 + random.Below(66));
    screen.PrintText(kGreeting, machine::Newline::No);
  }
  screen.SetColour(7, 0);
  screen.MoveCursor(24, 34);
  screen.PrintText(kGreeting, machine::Newline::No);
  screen.SetColour(30, 1);  // blinking yellow on blue
  screen.MoveCursor(50, 1);
  screen.PrintText("BLINK", machine::Newline::No);
}

}  // namespace terminal_test
