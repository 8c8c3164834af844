#include <string_view>
#include <vector>

#include "show/numeric.h"
#include "show/show.h"

namespace show {
namespace {

using machine::Newline;

constexpr std::string_view kGreeting = "HELLO WORLD !!!";
constexpr std::string_view kBlock = "\xDB";  // a full block in the display's character set

}  // namespace

void Show::GreetingScene() {
  screen_.MoveCursor(24, 34);
  screen_.PrintText(kGreeting, Newline::Yes);
  // Three silent seconds: the song is set up but nothing has been issued yet.
  WaitSeconds(3);
  do {
    Pump();
    const int colour = random_.DrawBelow(15) + 1;
    screen_.SetColour(colour);
    const int row = random_.DrawBelow(50) + 1;
    const int column = random_.DrawBelow(66) + 1;  // 15 characters end by column 80
    screen_.MoveCursor(row, column);
    screen_.PrintText(kGreeting, Newline::No);
  } while (!SongIssued());
}

void Show::StepBand(int& bandWidth, int& bandStart, bool widthUp, bool startUp) {
  bandWidth += widthUp ? 1 : -1;
  if (bandWidth > 16) bandWidth = 16;
  if (bandWidth < 1) bandWidth = 1;
  bandStart += startUp ? 1 : -1;
  if (bandStart + bandWidth > 16) bandStart = 16 - bandWidth;
  if (bandStart < 1) bandStart = 1;
}

void Show::ColourBandScene() {
  band_ = {};
  ColourBandSteps();
}

void Show::ColourBandSteps() {
  do {
    screen_.MoveCursor(1, 1);
    // (floor(r * 2) - 0.5) * 2 is -1 below one half and +1 from it.
    const bool widthUp = random_.DrawBelow(2) == 1;
    const bool startUp = random_.DrawBelow(2) == 1;
    StepBand(band_.bandWidth, band_.bandStart, widthUp, startUp);
    for (int cell = 0; cell < machine::kTextAreaRows * machine::kScreenColumns; ++cell) {
      // At full width the band runs 1 to 16, and 16 shows as a blinking black block.
      screen_.SetColour(random_.DrawBelow(band_.bandWidth) + band_.bandStart);
      screen_.PrintText(kBlock, Newline::No);
    }
    Pump();
  } while (!SongIssued());
}

void Show::CyclingBlocksScene() {
  screen_.SetColour(0, 0);
  screen_.ClearScreen();
  screen_.MoveCursor(1, 1);
  for (int cell = 0; cell < machine::kTextAreaRows * machine::kScreenColumns; ++cell) {
    screen_.PrintText(kBlock, Newline::No);
  }
  screen_.MoveCursor(machine::kScreenRows, 1);
  const std::string lastRow(machine::kScreenColumns, kBlock[0]);
  screen_.PrintText(lastRow, Newline::No);
  do {
    const int offset = random_.DrawBelow(4000) * 2 + 1;
    int value = screen_.ReadCellByte(offset) + 1;
    if (value > 15) value = 0;
    screen_.WriteCellByte(offset, value);
    Pump();
  } while (!SongIssued());
}

void Show::ParticleScene() {
  struct Particle {
    int16_t x = 0;
    int16_t y = 0;
    int16_t dx = 0;
    int16_t dy = 0;
  };
  constexpr int kParticles = 2'000;
  // The table has room for 3,000; only the first 2,000 move.
  std::vector<Particle> particles(3'000);

  screen_.MoveCursor(1, 1);
  for (int cell = 0; cell < machine::kTextAreaRows * machine::kScreenColumns; ++cell) {
    screen_.SetColour(0, 0);
    screen_.PrintText(kBlock, Newline::No);
  }
  for (int i = 0; i < kParticles; ++i) {
    Particle& p = particles[static_cast<std::size_t>(i)];
    p.x = 40;
    p.dx = static_cast<int16_t>(random_.DrawBelow(5) - 2);
    p.y = 25;
    p.dy = static_cast<int16_t>(random_.DrawBelow(5) - 2);
  }
  bool issued = false;
  while (!issued) {
    for (int i = 0; i < kParticles; ++i) {
      Particle& p = particles[static_cast<std::size_t>(i)];
      Pump();
      SetCellAttr(p.y, p.x, ToInteger(GetCellAttr(p.y, p.x) - 1.0));
      p.x = static_cast<int16_t>(p.x + p.dx - 1 + random_.DrawBelow(3));
      p.y = static_cast<int16_t>(p.y + p.dy - 1 + random_.DrawBelow(3));
      if (p.x < 1) {
        p.x = 1;
        p.dx = static_cast<int16_t>(-p.dx);
      }
      if (p.x > machine::kScreenColumns) {
        p.x = machine::kScreenColumns;
        p.dx = static_cast<int16_t>(-p.dx);
      }
      if (p.y < 1) {
        p.y = 1;
        p.dy = static_cast<int16_t>(-p.dy);
      }
      if (p.y > machine::kScreenRows) {
        p.y = machine::kScreenRows;
        p.dy = static_cast<int16_t>(-p.dy);
      }
      SetCellAttr(p.y, p.x, ToInteger(GetCellAttr(p.y, p.x) + 1.0));
    }
    // The song may end early in a pass; the pass still runs to its end, its pumps issuing the
    // song again from its start.
    issued = SongIssued();
  }
}

}  // namespace show
