// How fast the synthesiser renders, and how long the live callback takes against the 21.3 ms
// that its buffer of 1,024 frames lasts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <vector>

#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "platform/sound/live_renderer.h"
#include "platform/sound/record_feed.h"
#include "platform/sound/synthesiser.h"
#include "platform/sound/wav_file.h"
#include "show/show.h"

namespace {

using namespace machine;
using namespace platform::sound;

constexpr std::size_t kBufferFrames = 1'024;

struct ShowLog {
  std::vector<ToneRecord> records;
  int64_t end_cycles = 0;
};

// The whole show's records, from one run on the simulated machine.
const ShowLog& WholeShow() {
  static const ShowLog log = [] {
    SimulatedClock clock;
    TonePlayer player(clock);
    TextScreen screen;
    music::MusicSequencer music(player, clock);
    RecordLog records;
    player.SetListener(&records);
    show::Show show(screen, music, clock);
    show.RunShow();
    return ShowLog{{records.records().begin(), records.records().end()}, clock.NowCycles()};
  }();
  return log;
}

// The recording of the whole show (57 s of sound), without the file.
void BM_RecordWholeShow(benchmark::State& state) {
  const ShowLog& log = WholeShow();
  std::vector<float> block(4'800);
  int64_t samples = 0;
  for (auto _ : state) {
    Recording recording(log.records, log.end_cycles);
    while (const std::size_t count = recording.RenderNext(block)) {
      benchmark::DoNotOptimize(block.data());
      samples += static_cast<int64_t>(count);
    }
  }
  state.SetItemsProcessed(samples);
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RecordWholeShow)->Unit(benchmark::kMillisecond);

// The densest tone the show plays, 932 Hz (1,864 edges a second), in callback-sized buffers.
void BM_Synthesise932Hz(benchmark::State& state) {
  const std::vector<ToneRecord> tone = {
      {.start_cycles = 0, .pitch_hz = 932, .duration_ticks = 1'000'000'000}};
  Synthesiser synth;
  LogSource source(tone, INT64_MAX);
  std::array<float, kBufferFrames> buffer{};
  int64_t samples = 0;
  for (auto _ : state) {
    synth.Render(buffer, source, static_cast<double>(samples) * kCyclesPerSample, kCyclesPerSample);
    benchmark::DoNotOptimize(buffer.data());
    samples += static_cast<int64_t>(buffer.size());
  }
  state.SetItemsProcessed(samples);
  state.counters["samples_per_s"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Synthesise932Hz);

class BenchTimeline : public platform::TimelineSource {
 public:
  int64_t TimelineNowCycles() const noexcept override {
    return now_cycles.load(std::memory_order_relaxed);
  }
  std::atomic<int64_t> now_cycles = 0;
};

// The live callback over the whole show: each buffer as the device would pull it, the records
// fed into the ring 100 ms before they start, as the player queues them ahead. Reports the
// longest callback beside the 21.3 ms its buffer lasts.
void BM_LiveCallbackWholeShow(benchmark::State& state) {
  const ShowLog& log = WholeShow();
  int64_t longest_ns = 0;
  uint64_t buffers = 0;
  for (auto _ : state) {
    BenchTimeline timeline;
    RecordFeed feed;
    LiveRenderer renderer(timeline, feed);
    std::array<float, kBufferFrames> buffer{};
    std::size_t next = 0;
    for (double now = 0.0; now < static_cast<double>(log.end_cycles);
         now += kBufferFrames * kCyclesPerSample) {
      timeline.now_cycles.store(static_cast<int64_t>(now), std::memory_order_relaxed);
      while (next < log.records.size() &&
             static_cast<double>(log.records[next].start_cycles) < now + kTimerHz / 10.0) {
        feed.OnRecord(log.records[next++]);
      }
      renderer.Render(buffer);
      benchmark::DoNotOptimize(buffer.data());
    }
    const LiveStats stats = renderer.stats();
    longest_ns = std::max(longest_ns, stats.longest_render_ns);
    buffers += stats.buffers_rendered;
    if (feed.dropped() != 0) state.SkipWithError("the ring dropped records");
  }
  state.counters["longest_callback_us"] = static_cast<double>(longest_ns) / 1'000.0;
  state.counters["buffer_lasts_us"] = 1e6 * kBufferFrames / kSampleRateHz;
  state.counters["buffers"] = static_cast<double>(buffers);
  // Seconds of CPU per callback, on average.
  state.counters["mean_callback_s"] = benchmark::Counter(
      static_cast<double>(buffers), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LiveCallbackWholeShow)->Unit(benchmark::kMillisecond);

}  // namespace
