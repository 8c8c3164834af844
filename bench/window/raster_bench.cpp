// Frames rasterized per second, in both pixel layouts, and the time to pack a frame as PNG.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "machine/text_screen.h"
#include "platform/picture/png_writer.h"
#include "platform/picture/raster.h"

namespace {

// Every cell a random character in random colours, a quarter of them blinking: no cell is
// cheaper than another.
machine::CellBytes RandomCells() {
  std::mt19937 random(1);
  machine::CellBytes cells{};
  for (auto& byte : cells) byte = static_cast<uint8_t>(random());
  return cells;
}

void BM_RasterizeRgb(benchmark::State& state) {
  const machine::CellBytes cells = RandomCells();
  std::vector<uint8_t> frame(platform::picture::kRgbFrameBytes);
  for (auto _ : state) {
    platform::picture::RasterizeRgb(cells, platform::BlinkPhase::Shown,
                                    std::span<uint8_t, platform::picture::kRgbFrameBytes>(frame));
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RasterizeRgb);

void BM_RasterizeXrgb(benchmark::State& state) {
  const machine::CellBytes cells = RandomCells();
  std::vector<uint32_t> frame(platform::picture::kFramePixels);
  for (auto _ : state) {
    platform::picture::RasterizeXrgb(cells, platform::BlinkPhase::Shown,
                                     std::span<uint32_t, platform::picture::kFramePixels>(frame));
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RasterizeXrgb);

// A picture as the show leaves it: scattered coloured greetings on black.
void BM_EncodePngOfAGreetingScreen(benchmark::State& state) {
  machine::TextScreen screen;
  screen.SetTextMode(80, 50);
  std::mt19937 random(2);
  for (int i = 0; i < 200; ++i) {
    screen.MoveCursor(static_cast<int>(random() % 50) + 1, static_cast<int>(random() % 66) + 1);
    screen.SetColour(static_cast<int>(random() % 16));
    screen.PrintText("HELLO WORLD !!!", machine::Newline::No);
  }
  const platform::picture::RgbImage image =
      platform::picture::RasterizeImage(screen.Cells(), platform::BlinkPhase::Shown);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = platform::picture::EncodePng(image).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePngOfAGreetingScreen)->Unit(benchmark::kMillisecond);

}  // namespace
