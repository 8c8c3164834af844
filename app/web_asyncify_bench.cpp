// What Asyncify costs the page's show (platform/README.md): the whole show on the simulated
// machine, no output, timed under Node. Built twice by app/web.cmake, as
// web_asyncify_bench_plain (no Asyncify) and web_asyncify_bench (the page's instrumentation,
// and turns of the event loop every 8 ms and on every clock check):
//   cmake --build build-web --target web_asyncify_bench web_asyncify_bench_plain
//   node build-web/lib/app/web_asyncify_bench_plain.js; node
//   build-web/lib/app/web_asyncify_bench.js

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "app/player.h"
#include "platform/clocks/wall_clock.h"

#ifdef SHOW_BENCH_TURNS
// One turn of Node's event loop, the stack saved and restored around it.
// clang-format off
EM_ASYNC_JS(void, bench_turn, (), {
  await new Promise(function(resolve) { setImmediate(resolve); });
});
// clang-format on

namespace {

// Gives the event loop a turn once `slice_ms` of computing have passed, checked every 64 clock
// calls as the page's clock does.
class TurningWall final : public platform::clocks::WallClock {
 public:
  explicit TurningWall(double slice_ms) : slice_ms_(slice_ms) {}
  int64_t NowNs() const noexcept override {
    return static_cast<int64_t>(emscripten_get_now() * 1e6);
  }
  void SleepNs(int64_t) override {}
  void Breathe() override {
    if (--calls_ > 0) return;
    calls_ = 64;
    if (emscripten_get_now() - slice_start_ms_ < slice_ms_) return;
    ++turns_;
    bench_turn();
    slice_start_ms_ = emscripten_get_now();
  }
  int turns() const { return turns_; }

 private:
  double slice_ms_;
  int calls_ = 64;
  int turns_ = 0;
  double slice_start_ms_ = emscripten_get_now();
};

}  // namespace
#endif

int main() {
  constexpr int kRuns = 12;
  double best_ms = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    const double start_ms = emscripten_get_now();
    app::MapShow();
    best_ms = std::min(best_ms, emscripten_get_now() - start_ms);
  }
  std::printf("the whole show, no turns: best of %d %.1f ms\n", kRuns, best_ms);
#ifdef SHOW_BENCH_TURNS
  for (const double slice_ms : {8.0, 0.0}) {
    double best_turning_ms = 1e9;
    int turns = 0;
    for (int i = 0; i < kRuns / 2; ++i) {
      TurningWall wall(slice_ms);
      const double start_ms = emscripten_get_now();
      app::MapShow(&wall);
      best_turning_ms = std::min(best_turning_ms, emscripten_get_now() - start_ms);
      turns = wall.turns();
    }
    std::printf("a turn every %.0f ms of computing: best of %d %.1f ms, %d turns\n", slice_ms,
                kRuns / 2, best_turning_ms, turns);
  }
#endif
  return 0;
}
