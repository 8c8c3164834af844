#include "show/show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "tests/core/reference_models.h"
#include "tests/support/scripted_clock.h"
#include "tests/support/tone_recorder.h"

namespace {

using core_test::Attributes;
using core_test::Cell;
using core_test::ReferenceDraws;
using machine::CellOffset;
using test_support::ScriptedClock;

constexpr int kBlock = 219;

std::string Repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A show on the simulated machine, its screen in 80 x 50, its tone player recorded.
class ShowTest : public ::testing::Test {
 protected:
  ShowTest() {
    player.SetListener(&recorder);
    screen.SetTextMode(80, 50);
  }

  int Char(int row, int column) const { return screen.ReadCellByte(CellOffset(row, column)); }
  int Attr(int row, int column) const { return screen.ReadCellByte(CellOffset(row, column) + 1); }
  Attributes ScreenAttributes() const { return core_test::AttributesOf(screen.Cells()); }
  int PumpCalls() const {
    const auto strings = recorder.Strings();
    return static_cast<int>(std::count(strings.begin(), strings.end(), "mb"));
  }
  // Every cell a character and an attribute of its own, so that what a scene leaves alone shows.
  void Scribble() {
    for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
      screen.WriteCellByte(offset, 'a' + offset % 23);
      screen.WriteCellByte(offset + 1, 40 + offset % 50);
    }
  }
  // A song of `slots` blank slots in each voice at tempo 220: each slot plays 18 tone ticks.
  void LoadPauses(int slots) {
    music.LoadVoices(220, 2, 1, Repeated("p64", slots), "");
    ASSERT_EQ(music.voice1Slices.size(), static_cast<std::size_t>(slots));
  }

  machine::SimulatedClock clock;
  machine::TonePlayer player{clock};
  machine::TextScreen screen;
  music::MusicSequencer music{player, clock};
  show::Show show{screen, music, clock};
  test_support::ToneRecorder recorder;
};

// --- Random draws, the clock and the waits ---------------------------------------------------

TEST(NextRandom, TheFirstSixDrawsOfTheProgram) {
  const std::vector<uint32_t> seeds = {11'837'123, 8'949'370, 9'722'709,
                                       4'858'052,  5'065'847, 12'997'982};
  const std::vector<float> values = {0.7055475f, 0.5334240f, 0.5795186f,
                                     0.2895625f, 0.3019480f, 0.7747401f};
  show::RandomSource random;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const float value = random.NextRandom();
    EXPECT_EQ(random.randomSeed, seeds[i]) << i;
    EXPECT_EQ(value, static_cast<float>(seeds[i] / 16'777'216.0)) << i;
    EXPECT_NEAR(value, values[i], 1e-7) << i;
  }
  EXPECT_EQ(random.draws(), 6u);
}

TEST(NextRandom, AScaledDrawIsTheScaledValueRoundedDown) {
  show::RandomSource values;
  show::RandomSource scaled;
  ReferenceDraws reference;
  for (const int k : {2, 3, 5, 15, 16, 50, 66, 4'000}) {
    for (int i = 0; i < 50'000; ++i) {
      const double product = static_cast<double>(values.NextRandom()) * k;
      const int draw = scaled.DrawBelow(k);
      ASSERT_EQ(draw, static_cast<int>(std::floor(product))) << k << " #" << i;
      ASSERT_EQ(draw, reference.Below(k)) << k << " #" << i;
    }
  }
}

// Hundredths since midnight that count up by one at every reading.
class CountingClock : public machine::Clock {
 public:
  int64_t NowCycles() override { return 0; }
  void Spend(machine::Cost) override {}
  int32_t TimeOfDayHundredths() override { return next_++; }
  void WaitUntil(int64_t) override {}

 private:
  int32_t next_ = 0;
};

TEST(ReadClock, EveryHundredthOfTheDayIsTheNearestSingle) {
  CountingClock clock;
  machine::SimulatedClock unused_clock;
  machine::TonePlayer player(unused_clock);
  machine::TextScreen screen;
  music::MusicSequencer music(player, unused_clock);
  show::Show show(screen, music, clock);
  for (int32_t h = 0; h < machine::kHundredthsPerDay; ++h) {
    const float seconds = show.ReadClock();
    // Products of a single and 100 are exact in double, so the neighbours can be compared
    // exactly with the hundredths.
    const double error = std::fabs(static_cast<double>(seconds) * 100.0 - h);
    const double below = std::fabs(static_cast<double>(std::nextafter(seconds, 0.0f)) * 100.0 - h);
    const double above = std::fabs(static_cast<double>(std::nextafter(seconds, 1e6f)) * 100.0 - h);
    if (error > below || error > above) {
      FAIL() << h << " hundredths read as " << seconds;
    }
  }
}

TEST(SimulatedClock, TheTimeOfDayMovesInTimerSteps) {
  using machine::SimulatedClock;
  const int32_t start = SimulatedClock::HundredthsAt(0);
  EXPECT_NEAR(start / 100.0, 786'432 * 65'536.0 / 1'193'182.0, 0.01);  // about noon
  int32_t previous = start;
  for (int64_t step = 1; step < 20'000; ++step) {
    const int64_t cycles = step * machine::kCyclesPerTimerStep;
    EXPECT_EQ(SimulatedClock::HundredthsAt(cycles - 1), previous) << step;
    const int32_t now = SimulatedClock::HundredthsAt(cycles);
    // 65,536 / 1,193,182 s is 5.49 hundredths.
    EXPECT_TRUE(now - previous == 5 || now - previous == 6) << step;
    previous = now;
  }
}

struct ScriptedShow {
  explicit ScriptedShow(std::vector<int32_t> hundredths,
                        ScriptedClock::Script script = ScriptedClock::Script::Once)
      : clock(std::move(hundredths), script) {
    screen.SetTextMode(80, 50);
  }
  ScriptedClock clock;
  machine::SimulatedClock unused_clock;
  machine::TonePlayer player{unused_clock};
  machine::TextScreen screen;
  music::MusicSequencer music{player, unused_clock};
  show::Show show{screen, music, clock};
};

TEST(WaitSeconds, EndsAtTheFirstReadingThatIsAtLeastTheSecondsLater) {
  struct Case {
    std::string name;
    std::vector<int32_t> hundredths;
    std::size_t reads = 0;
  };
  const std::vector<Case> cases = {
      {"a difference of exactly 3.00 ends it", {100, 200, 399, 400, 500}, 4},
      {"near noon, where a single holds 1/128 s", {4'320'000, 4'320'299, 4'320'300, 4'320'400}, 3},
      {"a jump past the end", {100, 450, 500}, 2},
      {"across midnight, counted from the day before", {8'639'900, 0, 100, 199, 200, 300}, 5},
  };
  for (const Case& c : cases) {
    ScriptedShow s(c.hundredths);
    EXPECT_NO_THROW(s.show.WaitSeconds(3)) << c.name;
    EXPECT_EQ(s.clock.reads(), c.reads) << c.name;
  }
}

TEST(BlurFadePause, GoesOnWhileTheClockHasMovedByNoMoreThanOneHundredth) {
  struct Case {
    std::vector<int32_t> hundredths;
    std::size_t reads = 0;
  };
  // Each pass reads t0, then reads until the difference is above 0.01: from 0.00, 0.01 is equal
  // to the constant and goes on waiting; 0.02 ends the pause. Sixteen passes.
  const std::vector<Case> cases = {{{0, 1, 2}, 48}, {{0, 5}, 32}, {{0, 0, 0, 6}, 64}};
  for (const Case& c : cases) {
    ScriptedShow s(c.hundredths, ScriptedClock::Script::Cycle);
    EXPECT_NO_THROW(s.show.BlurFade());
    EXPECT_EQ(s.clock.reads(), c.reads) << c.hundredths.size();
  }
}

// --- Scenes ----------------------------------------------------------------------------------

TEST(ColourBand, StepTable) {
  struct Case {
    int width = 0;
    int start = 0;
    float first = 0;
    float second = 0;
    int new_width = 0;
    int new_start = 0;
  };
  const std::vector<Case> cases = {
      {16, 1, 0.7f, 0.2f, 16, 1}, {16, 1, 0.2f, 0.7f, 15, 1}, {15, 1, 0.7f, 0.7f, 16, 1},
      {3, 13, 0.9f, 0.9f, 4, 12}, {1, 1, 0.1f, 0.1f, 1, 1},
  };
  for (const Case& c : cases) {
    int width = c.width;
    int start = c.start;
    // A draw below one half steps down, from one half up.
    show::Show::StepBand(width, start, c.first >= 0.5f, c.second >= 0.5f);
    EXPECT_EQ(width, c.new_width) << c.width << "," << c.start << "," << c.first << "," << c.second;
    EXPECT_EQ(start, c.new_start) << c.width << "," << c.start << "," << c.first << "," << c.second;
  }
  // From every band the scene can reach, the band stays within the sixteen colour numbers, and
  // below full width within 1 to 15.
  for (int width = 1; width <= 16; ++width) {
    for (int start = 1; start + width <= 17; ++start) {
      for (const bool wider : {false, true}) {
        for (const bool higher : {false, true}) {
          int w = width;
          int s = start;
          show::Show::StepBand(w, s, wider, higher);
          EXPECT_TRUE(w >= 1 && w <= 16 && std::abs(w - width) <= 1);
          EXPECT_GE(s, 1);
          EXPECT_LE(s + w, w == 16 ? 17 : 16) << width << "," << start;
        }
      }
    }
  }
}

TEST_F(ShowTest, EverySceneRunsOneWholeStepWhenTheSongHasAlreadyEnded) {
  struct Case {
    std::string name;
    std::function<void(show::Show&)> scene;
    uint64_t draws = 0;
    int pumps = 0;
  };
  const std::vector<Case> cases = {
      {"greeting", [](show::Show& s) { s.GreetingScene(); }, 3, 1},
      {"colour band", [](show::Show& s) { s.ColourBandScene(); }, 2 + 3'920, 1},
      {"cycling blocks", [](show::Show& s) { s.CyclingBlocksScene(); }, 1, 1},
      {"particles", [](show::Show& s) { s.ParticleScene(); }, 4'000 + 4'000, 2'000},
  };
  for (const Case& c : cases) {
    music.SetUpSong(1);
    recorder.Clear();
    music.musicDone = -1;
    const uint64_t draws = show.random().draws();
    c.scene(show);
    EXPECT_EQ(show.random().draws() - draws, c.draws) << c.name;
    EXPECT_EQ(PumpCalls(), c.pumps) << c.name;
    EXPECT_EQ(music.musicDone, 0) << c.name;
  }
}

TEST_F(ShowTest, GreetingStepWaitsThreeSecondsThenPrintsWhereItsDrawsSay) {
  music.SetUpSong(1);
  recorder.Clear();
  music.musicDone = -1;
  show.GreetingScene();

  ReferenceDraws draws;
  const int colour = draws.Below(15) + 1;
  const int row = draws.Below(50) + 1;
  const int column = draws.Below(66) + 1;
  const std::string greeting = "HELLO WORLD !!!";
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(Char(24, 34 + i), greeting[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Attr(24, 34 + i), 7);
    EXPECT_EQ(Char(row, column + i), greeting[static_cast<std::size_t>(i)]);
    EXPECT_EQ(Attr(row, column + i), colour);
  }
  EXPECT_EQ(screen.cursor_row(), row);
  EXPECT_EQ(screen.cursor_column(), column + 15);
  // No music during the wait: the first pump comes three seconds (to a timer step) later.
  ASSERT_FALSE(recorder.plays.empty());
  EXPECT_EQ(recorder.plays.front().music, "mb");
  EXPECT_GE(recorder.plays.front().now_cycles,
            3 * machine::kTimerHz - machine::kCyclesPerTimerStep);
}

TEST_F(ShowTest, ColourBandFramesFollowTheirDraws) {
  Scribble();
  const std::array<int, 80> row50 = [&] {
    std::array<int, 80> attrs{};
    for (int column = 1; column <= 80; ++column) attrs[column - 1] = Attr(50, column);
    return attrs;
  }();
  LoadPauses(16);  // a few hundred frames
  const uint64_t draws_before = show.random().draws();
  show.ColourBandScene();
  const uint64_t draws = show.random().draws() - draws_before;
  ASSERT_EQ(draws % 3'922, 0u);
  const uint64_t frames = draws / 3'922;
  ASSERT_GT(frames, 100u);

  ReferenceDraws reference;
  int width = 16;
  int start = 1;
  int narrowest = 16;
  std::vector<int> colours(3'920);
  for (uint64_t frame = 0; frame < frames; ++frame) {
    width = std::clamp(width + (reference.Below(2) == 1 ? 1 : -1), 1, 16);
    start += reference.Below(2) == 1 ? 1 : -1;
    if (start + width > 16) start = 16 - width;
    if (start < 1) start = 1;
    narrowest = std::min(narrowest, width);
    for (int& colour : colours) colour = reference.Below(width) + start;
  }
  EXPECT_LT(narrowest, 8);  // the band really wandered
  for (int cell = 0; cell < 3'920; ++cell) {
    const int row = cell / 80 + 1;
    const int column = cell % 80 + 1;
    const int colour = colours[static_cast<std::size_t>(cell)];
    ASSERT_EQ(Char(row, column), kBlock) << row << "," << column;
    // The background stays black; colour 16 is the blinking black block.
    ASSERT_EQ(Attr(row, column), colour == 16 ? 128 : colour) << row << "," << column;
  }
  for (int column = 1; column <= 80; ++column) {
    EXPECT_EQ(Attr(50, column), row50[static_cast<std::size_t>(column - 1)]);
  }
  EXPECT_EQ(screen.cursor_row(), 49);
  EXPECT_EQ(screen.cursor_column(), 81);
}

TEST_F(ShowTest, CyclingBlocksStepThroughTheSixteenColoursAndWrapToBlack) {
  Scribble();
  LoadPauses(4'480);  // about 80,000 steps: many cells go round more than once
  const uint64_t draws_before = show.random().draws();
  show.CyclingBlocksScene();
  const uint64_t steps = show.random().draws() - draws_before;
  ASSERT_GT(steps, 70'000u);

  ReferenceDraws reference;
  Attributes expected{};
  int wraps = 0;
  for (uint64_t step = 0; step < steps; ++step) {
    int& attribute = expected[static_cast<std::size_t>(reference.Below(4'000))];
    attribute = attribute == 15 ? 0 : attribute + 1;
    wraps += attribute == 0;
  }
  EXPECT_GT(wraps, 100);
  EXPECT_EQ(ScreenAttributes(), expected);
  for (int offset = 0; offset < machine::kCellBytes; offset += 2) {
    ASSERT_EQ(screen.ReadCellByte(offset), kBlock) << offset;
  }
  EXPECT_EQ(screen.foreground(), 0);
  EXPECT_EQ(screen.background(), 0);
  EXPECT_EQ(screen.cursor_row(), 50);
  EXPECT_EQ(screen.cursor_column(), 81);
}

// What the particles leave is seen on the screen alone: each cell's attribute counts, modulo
// 256, the particles standing on it above what the set-up left there (black under the blocks of
// rows 1 to 49, row 50 as it was), where the centre lost all 2,000
// that left it; the counts add up to the 2,000 particles wherever they went; after hundreds
// of passes they have spread over the screen, reached every edge and bounced off it, so no edge
// holds many more than its share (particles kept at an edge without turning back pile up there).
TEST_F(ShowTest, ParticlesCountThemselvesIntoTheAttributesAndBounceOffTheEdges) {
  Scribble();
  // Row 50 is not painted: its attributes carry over under the particles' counts.
  const Attributes before = ScreenAttributes();
  // Tempo 32 makes a slot last 138 ticks: hundreds of passes, enough for slow particles to reach
  // the edges.
  music.LoadVoices(32, 2, 1, Repeated("p1", 136), "");
  const uint64_t draws_before = show.random().draws();
  show.ParticleScene();
  const uint64_t draws = show.random().draws() - draws_before;
  // Two draws a particle to start, two a particle each pass.
  ASSERT_EQ(draws % 4'000, 0u);
  ASSERT_GT(draws / 4'000 - 1, 500u);

  const Attributes after = ScreenAttributes();
  constexpr int kParticles = 2'000;
  int total = 0;
  int occupied = 0;
  int column_1 = 0;
  int column_80 = 0;
  int row_1 = 0;
  int row_50 = 0;
  for (int row = 1; row <= 50; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const int cell = Cell(row, column);
      const int left = row == 25 && column == 40 ? kParticles : 0;
      const int set_up = row < 50 ? 0 : before[cell];
      const int count = ((after[cell] - set_up + left) % 256 + 256) % 256;
      total += count;
      occupied += count > 0;
      column_1 += column == 1 ? count : 0;
      column_80 += column == 80 ? count : 0;
      row_1 += row == 1 ? count : 0;
      row_50 += row == 50 ? count : 0;
      const int offset = CellOffset(row, column);
      ASSERT_EQ(Char(row, column), row < 50 ? kBlock : 'a' + offset % 23) << row << "," << column;
    }
  }
  EXPECT_EQ(total, kParticles);
  EXPECT_GT(occupied, 1'000) << "the particles did not spread";
  // A column's share is 25 particles, a row's 40.
  for (const int edge : {column_1, column_80}) EXPECT_TRUE(edge > 0 && edge < 100) << edge;
  for (const int edge : {row_1, row_50}) EXPECT_TRUE(edge > 0 && edge < 160) << edge;
}

// --- Fade ------------------------------------------------------------------------------------

// The fade with its screen seen at every pause: the clock's first reading of each pause comes
// right after the pass has been written back.
struct ObservedFade {
  explicit ObservedFade(const Attributes& start) : s({0, 5}, ScriptedClock::Script::Cycle) {
    for (int cell = 0; cell < 4'000; ++cell) {
      s.screen.WriteCellByte(2 * cell, 'A' + cell % 26);
      s.screen.WriteCellByte(2 * cell + 1, start[static_cast<std::size_t>(cell)]);
    }
    s.clock.OnRead([this](std::size_t read) {
      if (read % 2 == 0) after_pass.push_back(core_test::AttributesOf(s.screen.Cells()));
    });
    s.show.BlurFade();
  }
  ScriptedShow s;
  std::vector<Attributes> after_pass;
};

Attributes Filled(int value) {
  Attributes attributes;
  attributes.fill(value);
  return attributes;
}

std::vector<Attributes> FadeStartScreens() {
  std::vector<Attributes> screens = {Attributes{}, Filled(7), Filled(100), Filled(255)};
  Attributes single{};
  single[Cell(25, 40)] = 255;
  screens.push_back(single);
  Attributes noise{};
  ReferenceDraws draws;
  for (int& a : noise) a = draws.Below(256);
  screens.push_back(noise);
  Attributes colours{};
  for (int& a : colours) a = draws.Below(16);
  screens.push_back(colours);
  return screens;
}

TEST(BlurFade, CharactersStayAndTheLargestAttributeFallsByOneAPassAtLeast) {
  // Each cell is at most the largest value around it, and its left or upper neighbour (or the
  // zero border) has already fallen in this pass, so the largest value falls on every pass.
  for (const Attributes& start : FadeStartScreens()) {
    ObservedFade fade(start);
    ASSERT_EQ(fade.after_pass.size(), 16u);
    int largest = *std::max_element(start.begin(), start.end());
    for (int pass = 1; pass <= 16; ++pass) {
      const Attributes& seen = fade.after_pass[static_cast<std::size_t>(pass - 1)];
      const int now_largest = *std::max_element(seen.begin(), seen.end());
      EXPECT_LE(now_largest, std::max(largest - 1, 0)) << "pass " << pass << " from " << start[0];
      largest = now_largest;
    }
    // Nothing is written after the last pause.
    EXPECT_EQ(core_test::AttributesOf(fade.s.screen.Cells()), fade.after_pass.back());
    for (int cell = 0; cell < 4'000; ++cell) {
      ASSERT_EQ(fade.s.screen.ReadCellByte(2 * cell), 'A' + cell % 26) << cell;
    }
  }
  EXPECT_EQ(ObservedFade(Attributes{}).after_pass.back(), Attributes{});
}

TEST(BlurFade, WorkedExamples) {
  // All 7: a corner gets (8 x 7 + 7 + 7) / 12 = 5, every other cell 6 (from 75 to 82 twelfths).
  // Seven passes take the screen to black.
  const ObservedFade seven(Filled(7));
  ASSERT_EQ(seven.after_pass.size(), 16u);
  for (int row = 1; row <= 50; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool corner = (row == 1 || row == 50) && (column == 1 || column == 80);
      ASSERT_EQ(seven.after_pass[0][Cell(row, column)], corner ? 5 : 6) << row << "," << column;
    }
  }
  EXPECT_EQ(seven.after_pass[6], Attributes{});
  EXPECT_EQ(seven.after_pass[15], Attributes{});

  for (int v = 1; v <= 16; ++v) {
    EXPECT_EQ(ObservedFade(Filled(v)).after_pass.back(), Attributes{}) << v;
  }

  // All 100: after the sixteen passes the middle row is flat but for the columns the borders
  // reach, and the left end (37) differs from the right (36).
  const ObservedFade hundred(Filled(100));
  std::vector<int> row25;
  for (int column = 1; column <= 80; ++column) {
    row25.push_back(hundred.after_pass[15][Cell(25, column)]);
  }
  std::vector<int> expected_row = {37, 65, 79};
  expected_row.insert(expected_row.end(), 74, 84);
  expected_row.insert(expected_row.end(), {79, 65, 36});
  EXPECT_EQ(row25, expected_row);
}

TEST(BlurFade, BlursInPlaceInReadingOrder) {
  // One 255 away from the border, one pass, worked by hand. The cells before the centre see it
  // unblurred: 255 / 12 = 21 above and to the left. The centre sees those: (8 x 255 + 21 + 21)
  // / 12 = 173. The cells after it see 173: 173 / 12 = 14 to the right and below; below-right
  // sees both 14s: 28 / 12 = 2; above-right, below-left, two right and two below see one 21 or
  // 14: 1. A blur from a copy of the screen would give 21 on all four sides and nothing on the
  // diagonals; one in the reverse order would swap the 21s and the 14s.
  Attributes single{};
  single[Cell(25, 40)] = 255;
  Attributes expected{};
  expected[Cell(25, 40)] = 173;
  expected[Cell(24, 40)] = 21;
  expected[Cell(25, 39)] = 21;
  expected[Cell(25, 41)] = 14;
  expected[Cell(26, 40)] = 14;
  expected[Cell(26, 41)] = 2;
  expected[Cell(24, 41)] = 1;
  expected[Cell(26, 39)] = 1;
  expected[Cell(25, 42)] = 1;
  expected[Cell(27, 40)] = 1;
  EXPECT_EQ(ObservedFade(single).after_pass[0], expected);

  // All 7 through a copy would stay 7 inside the border after one pass; in place the cells
  // inside see neighbours already at 6 and fall to (56 + 6 + 6 + 7 + 7) / 12 = 6.
  EXPECT_EQ(ObservedFade(Filled(7)).after_pass[0][Cell(25, 40)], 6);
}

}  // namespace
