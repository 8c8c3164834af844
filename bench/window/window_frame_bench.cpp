// The window's frame time: one cell changes, the render thread rasterizes, uploads and presents
// the frame, and ShowFinalFrame returns once it is on the window. Runs on a private Xvfb when
// there is one (else on $DISPLAY, else it is skipped). Arguments: the window's width, and
// whether presenting waits for the (virtual) monitor's refresh, as the window asks for; without
// the wait the figure is the cost of a frame.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "machine/fatal_error.h"
#include "machine/text_screen.h"
#include "platform/stop_signal.h"
#include "platform/window/window_display.h"
#include "tests/window/x_server.h"

namespace {

void BM_WindowFrame(benchmark::State& state) {
  window_test::XServer server;
  const std::string why_not = server.Start();
  if (why_not.empty()) {
    setenv("DISPLAY", server.display().c_str(), 1);
  } else if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError(("no X server: " + why_not).c_str());
    return;
  }
  setenv("SDL_RENDER_VSYNC", state.range(1) != 0 ? "1" : "0", 1);
  machine::TextScreen screen;
  platform::StopSignal stop;
  platform::window::WindowOptions options;
  options.width_px = static_cast<int>(state.range(0));
  options.height_px = options.width_px * 3 / 4;
  platform::window::WindowDisplay display(screen, stop, options);
  screen.SetDevice(&display);
  try {
    display.Open();
    screen.SetTextMode(80, 50);
  } catch (const machine::FatalError& error) {
    state.SkipWithError(error.Describe().c_str());
    return;
  }
  int value = 0;
  for (auto _ : state) {
    screen.WriteCellByte(machine::CellOffset(25, 40), 219);
    screen.WriteCellByte(machine::CellOffset(25, 40) + 1, ++value % 16);
    display.ShowFinalFrame();
  }
  const platform::DisplayCounters counters = display.counters();
  display.Restore();
  state.counters["frames_drawn"] = static_cast<double>(counters.frames_drawn);
  state.counters["frames_skipped"] = static_cast<double>(counters.frames_skipped);
}
BENCHMARK(BM_WindowFrame)
    ->ArgsProduct({{640, 1280}, {1, 0}})
    ->ArgNames({"width", "vsync"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
