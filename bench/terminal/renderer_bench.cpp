// What the renderer sends for typical frames and how long it takes, beside the least any
// renderer could send for the same change (the changed cells' characters and one colour change
// per run of equal colours, with no cursor moves).

#include <benchmark/benchmark.h>

#include <string>

#include "platform/terminal/frame_renderer.h"
#include "tests/terminal/screen_fixtures.h"

namespace {

using machine::CellBytes;
using platform::terminal::ColorDepth;
using platform::terminal::RenderFrame;
using platform::terminal::RenderSettings;
using platform::terminal::ShownScreen;

constexpr ColorDepth kDepths[] = {ColorDepth::TrueColor, ColorDepth::Palette256,
                                  ColorDepth::Basic16};

// Renders the change from `before` to `after` once per iteration, from the same starting state.
void MeasureFrame(benchmark::State& state, const CellBytes& before, const CellBytes& after,
                  platform::terminal::Redraw redraw = platform::terminal::Redraw::Changes,
                  platform::terminal::TerminalSize size = {80, 50}) {
  const RenderSettings settings = {
      .depth = kDepths[state.range(0)], .size = size, .redraw = redraw};
  ShownScreen start;
  std::string out;
  RenderFrame(start, before, settings, out);
  const std::size_t least = platform::terminal::LeastFrameBytes(start, after, settings);
  std::size_t bytes = 0;
  for (auto _ : state) {
    ShownScreen shown = start;
    out.clear();
    RenderFrame(shown, after, settings, out);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["least_bytes"] = static_cast<double>(least);
  state.SetLabel(state.range(0) == 0 ? "truecolor" : state.range(0) == 1 ? "256" : "16");
}

void BM_UnchangedScreen(benchmark::State& state) {
  const CellBytes cells = terminal_test::GreetingScreen(60, 1);
  MeasureFrame(state, cells, cells);
}

// The first frame of the greetings: sixty of them on a blank screen.
void BM_ScatteredGreetings(benchmark::State& state) {
  MeasureFrame(state, terminal_test::BlankScreen(), terminal_test::GreetingScreen(60, 1));
}

// One greeting more on a screen of them: a step of the greeting scene.
void BM_OneMoreGreeting(benchmark::State& state) {
  MeasureFrame(state, terminal_test::GreetingScreen(60, 1), terminal_test::GreetingScreen(61, 1));
}

// Every one of the 3,920 blocks in a new colour.
void BM_ColourBandAllChanged(benchmark::State& state) {
  const CellBytes before = terminal_test::ColourBandScreen(2);
  CellBytes after = before;
  terminal_test::FixtureRandom random(3);
  for (int offset = 1; offset < machine::CellOffset(machine::kScreenRows, 1); offset += 2) {
    const auto i = static_cast<std::size_t>(offset);
    after[i] = static_cast<uint8_t>((before[i] + 1 + random.Below(15)) % 16);
  }
  MeasureFrame(state, before, after);
}

// One block steps to its next colour.
void BM_CyclingBlocksStep(benchmark::State& state) {
  const CellBytes before = terminal_test::ColourBandScreen(4);
  CellBytes after = before;
  const auto attribute = static_cast<std::size_t>(machine::CellOffset(30, 41) + 1);
  after[attribute] = static_cast<uint8_t>((after[attribute] + 1) % 16);
  MeasureFrame(state, before, after);
}

// A full redraw (after a resize) of a colour band in a 120 x 60 terminal: the screen in the
// middle, 3,200 black cells around it.
void BM_FullRedrawInALargerTerminal(benchmark::State& state) {
  const CellBytes cells = terminal_test::ColourBandScreen(5);
  MeasureFrame(state, cells, cells, platform::terminal::Redraw::Full, {120, 60});
}

BENCHMARK(BM_UnchangedScreen)->DenseRange(0, 2);
BENCHMARK(BM_ScatteredGreetings)->DenseRange(0, 2);
BENCHMARK(BM_OneMoreGreeting)->DenseRange(0, 2);
BENCHMARK(BM_ColourBandAllChanged)->DenseRange(0, 2);
BENCHMARK(BM_CyclingBlocksStep)->DenseRange(0, 2);
BENCHMARK(BM_FullRedrawInALargerTerminal)->DenseRange(0, 2);

}  // namespace
