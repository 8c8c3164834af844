#include "platform/sound/live_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "machine/tone_fan_out.h"
#include "machine/tone_player.h"
#include "platform/sound/record_feed.h"
#include "platform/sound/wav_file.h"
#include "tests/sound/wave_analysis.h"

namespace platform::sound {
namespace {

using sound_test::Edge;
using sound_test::EdgeKind;

constexpr int64_t kMillisecond = machine::kTimerHz / 1'000;
constexpr std::size_t kBufferFrames = 1'024;

// A clock the test moves by hand; as time passes, the fake device pulls what it needs.
class ManualTimeline : public machine::Clock, public TimelineSource {
 public:
  int64_t NowCycles() override { return now_cycles_; }
  void Spend(machine::Cost /*cost*/) override {}
  int32_t TimeOfDayHundredths() override { return 0; }
  void WaitUntil(int64_t cycles) override { AdvanceTo(cycles); }
  int64_t TimelineNowCycles() const noexcept override { return now_cycles_; }
  bool TimelineHeld() const noexcept override { return held; }
  int64_t RunningCycles() const noexcept override { return now_cycles_ + held_cycles_; }

  // In steps of a millisecond, so the device is served as a real one would be.
  void AdvanceTo(int64_t cycles) {
    while (now_cycles_ < cycles) {
      now_cycles_ = std::min(cycles, now_cycles_ + kMillisecond);
      if (on_advance) on_advance(now_cycles_);
    }
  }
  // Real time passing while the timeline stands.
  void PassHeld(int64_t cycles) { held_cycles_ += cycles; }

  std::function<void(int64_t)> on_advance;
  // The player's pause or a jump under way.
  bool held = false;

 private:
  int64_t now_cycles_ = 0;
  int64_t held_cycles_ = 0;
};

// A sound device whose sample clock runs `drift_ppm` fast and which keeps `ahead_cycles` of
// sound pulled beyond the timeline's now: it renders a buffer whenever what it has pulled runs
// short of that.
class FakeDevice {
 public:
  FakeDevice(LiveRenderer& renderer, int64_t ahead_cycles, double drift_ppm)
      : renderer_(renderer), ahead_cycles_(ahead_cycles), drift_ppm_(drift_ppm) {}

  void Pump(int64_t now_cycles) {
    if (stalled_) return;
    if (!started_) {
      pulled_cycles_ = static_cast<double>(now_cycles);
      started_ = true;
    }
    while (pulled_cycles_ - late_cycles_ <= static_cast<double>(now_cycles + ahead_cycles_)) {
      play_cycles.push_back(pulled_cycles_);
      if (jitter_cycles > 0) {
        // The next callback comes up to the jitter late, at random.
        random_ = random_ * 6'364'136'223'846'793'005ULL + 1'442'695'040'888'963'407ULL;
        late_cycles_ = static_cast<double>(random_ >> 11) * 0x1.0p-53 * jitter_cycles;
      }
      std::array<float, kBufferFrames> buffer{};
      renderer_.Render(buffer);
      output.insert(output.end(), buffer.begin(), buffer.end());
      pulled_cycles_ += kBufferFrames * kCyclesPerSample / (1.0 + drift_ppm_ * 1e-6);
    }
  }
  // A stalled device pulls nothing; when it comes back it starts afresh from now.
  void Stall() { stalled_ = true; }
  void Resume() {
    if (!stalled_) return;
    stalled_ = false;
    started_ = false;
  }

  // When a sample of the output plays, on the timeline's clock.
  double PlayCyclesOf(double sample) const {
    const auto buffer = static_cast<std::size_t>(sample / kBufferFrames);
    return play_cycles[buffer] + (sample - static_cast<double>(buffer * kBufferFrames)) *
                                     kCyclesPerSample / (1.0 + drift_ppm_ * 1e-6);
  }

  // How late a callback may come beyond the timeline's steps, at random.
  double jitter_cycles = 0.0;
  std::vector<float> output;
  // When each buffer starts to play.
  std::vector<double> play_cycles;

 private:
  LiveRenderer& renderer_;
  int64_t ahead_cycles_ = 0;
  double drift_ppm_ = 0.0;
  bool started_ = false;
  bool stalled_ = false;
  double pulled_cycles_ = 0.0;
  double late_cycles_ = 0.0;
  uint64_t random_ = 1;
};

// What a script sees and does: the player on the manual clock, and the QueuedNotes answers.
struct ScriptRun {
  ManualTimeline clock;
  machine::TonePlayer player{clock};
  std::vector<int16_t> answers;

  void Tick() {
    clock.AdvanceTo(clock.NowCycles() + machine::kCyclesPerToneTick);
    answers.push_back(player.QueuedNotes());
  }
  void TicksFor(int64_t cycles) {
    const int64_t until = clock.NowCycles() + cycles;
    while (clock.NowCycles() < until) Tick();
  }
};

using Script = std::function<void(ScriptRun&, FakeDevice*)>;

// A pump like the show's: every tick, top the queue up to four notes, two voices an octave
// apart, every sixteenth slot a rest.
void SteadyFeed(ScriptRun& run, int64_t duration_cycles,
                const std::function<void(int64_t)>& at_ms = {}) {
  run.player.PlayMusic("t 220");
  run.player.PlayMusic("mb");
  int slot = 0;
  const int64_t until = run.clock.NowCycles() + duration_cycles;
  while (run.clock.NowCycles() < until) {
    run.Tick();
    if (at_ms) at_ms(run.clock.NowCycles() / kMillisecond);
    while (run.player.QueuedNotes() < 4) {
      if (++slot % 16 == 0) {
        run.player.PlayMusic("p64");
        run.player.PlayMusic("p64");
      } else {
        run.player.PlayMusic("o 2");
        run.player.PlayMusic(slot % 3 == 0 ? "e64" : "c64");
        run.player.PlayMusic("o 1");
        run.player.PlayMusic("c64");
      }
    }
  }
  run.TicksFor(200 * kMillisecond);
}

// Six notes, then the queue runs dry for 300 ms, three times over.
void RunningDry(ScriptRun& run) {
  run.TicksFor(100 * kMillisecond);
  run.player.PlayMusic("t 220");
  run.player.PlayMusic("mb");
  for (int round = 0; round < 3; ++round) {
    for (int note = 0; note < 6; ++note)
      run.player.PlayMusic(note % 2 == 0 ? "o 2 g64" : "o 1 g64");
    run.TicksFor(300 * kMillisecond);
  }
}

// More notes in one call than the player holds: the call waits for room as they play.
void Burst(ScriptRun& run) {
  run.TicksFor(50 * kMillisecond);
  run.player.PlayMusic("t 140");
  run.player.PlayMusic("mb");
  std::string burst = "o 3";
  for (int note = 0; note < 45; ++note) burst += note % 2 == 0 ? " a64" : " A+64";
  run.player.PlayMusic(burst);
  run.answers.push_back(run.player.QueuedNotes());
  run.TicksFor(1'000 * kMillisecond);
}

struct LiveCase {
  const char* name = "";
  Script script;
  int64_t ahead_cycles = 0;
  double drift_ppm = 0;
  uint64_t resyncs = 0;
};
// Names the case in test output (and keeps addresses out of CTest's test names).
void PrintTo(const LiveCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<int16_t> AnswersWithoutDevice(const Script& script) {
  ScriptRun run;
  script(run, nullptr);
  return run.answers;
}

// The onsets of each stretch of sound and how long each lasts.
struct Stretch {
  double onset = 0.0;
  double length = 0.0;
};
std::vector<Stretch> Stretches(std::span<const float> wave) {
  std::vector<Stretch> out;
  for (const Edge& edge : sound_test::FindEdges(wave, kToneLevel)) {
    if (edge.kind == EdgeKind::Onset) out.push_back({.onset = edge.position});
    if (edge.kind == EdgeKind::Offset && !out.empty())
      out.back().length = edge.position - out.back().onset;
  }
  return out;
}

class LiveTimeline : public ::testing::TestWithParam<LiveCase> {};

// The device renders behind the timeline and never drives it: with the device pulling 100 ms
// ahead the queue counts are those of a run with no device at all, and the device still
// hears every note, each as long as in the recording.
TEST_P(LiveTimeline, DeviceLeavesQueueCountsAloneAndHearsEveryNote) {
  const LiveCase& live = GetParam();
  const std::vector<int16_t> expected = AnswersWithoutDevice(live.script);
  ASSERT_FALSE(expected.empty());
  ASSERT_GT(*std::max_element(expected.begin(), expected.end()), 0);

  ScriptRun run;
  RecordFeed feed;
  RecordLog log;
  machine::ToneFanOut listeners;
  listeners.Add(&feed);
  listeners.Add(&log);
  run.player.SetListener(&listeners);
  LiveRenderer renderer(run.clock, feed);
  FakeDevice device(renderer, live.ahead_cycles, live.drift_ppm);
  run.clock.on_advance = [&](int64_t now) { device.Pump(now); };
  live.script(run, &device);

  EXPECT_EQ(run.answers, expected);
  EXPECT_EQ(feed.dropped(), 0u);
  const LiveStats stats = renderer.stats();
  EXPECT_EQ(stats.resyncs, live.resyncs);
  EXPECT_EQ(stats.buffers_rendered * kBufferFrames, device.output.size());

  Recording recording(log.records(), run.clock.NowCycles());
  std::vector<float> offline(static_cast<std::size_t>(recording.total_samples()));
  recording.RenderNext(offline);
  const std::vector<Stretch> heard = Stretches(device.output);
  const std::vector<Stretch> recorded = Stretches(offline);
  if (live.resyncs > 0) {
    // The stall loses some sound; what is heard after it is still whole.
    ASSERT_FALSE(heard.empty());
    EXPECT_NEAR(heard.back().length, recorded.back().length, 2.0);
    return;
  }
  ASSERT_EQ(heard.size(), recorded.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_NEAR(heard[i].length, recorded[i].length, 2.0) << "stretch " << i;
    // Where each begins, against the first, to within the steering of a millisecond or two.
    EXPECT_NEAR(heard[i].onset - heard[0].onset, recorded[i].onset - recorded[0].onset, 96.0)
        << "stretch " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveTimeline,
    ::testing::Values(LiveCase{"SteadyFeed",
                               [](ScriptRun& run, FakeDevice*) {
                                 SteadyFeed(run, 2 * machine::kTimerHz);
                               },
                               100 * kMillisecond, 0.0, 0},
                      LiveCase{"RunningDry", [](ScriptRun& run, FakeDevice*) { RunningDry(run); },
                               100 * kMillisecond, 0.0, 0},
                      LiveCase{"Burst", [](ScriptRun& run, FakeDevice*) { Burst(run); },
                               100 * kMillisecond, 0.0, 0},
                      LiveCase{"StalledDevice",
                               [](ScriptRun& run, FakeDevice* device) {
                                 SteadyFeed(run, 2 * machine::kTimerHz, [device](int64_t ms) {
                                   if (device == nullptr) return;
                                   if (ms >= 800 && ms < 1'100) device->Stall();
                                   if (ms >= 1'100) device->Resume();
                                 });
                               },
                               // One jump to catch up after the stall, one back when the device,
                               // refilling 100 ms in a burst, pulls past the timeline's now.
                               100 * kMillisecond, 0.0, 2}),
    [](const ::testing::TestParamInfo<LiveCase>& param) { return std::string(param.param.name); });

struct DriftCase {
  double drift_ppm = 0;
};
void PrintTo(const DriftCase& c, std::ostream* out) {
  *out << c.drift_ppm << " ppm";
}

class LiveDrift : public ::testing::TestWithParam<DriftCase> {};

// A device whose clock runs fast or slow is steered back by the rate alone: no jumps, the
// distance to the timeline stays near its settled value, and the settled rate undoes the drift.
TEST_P(LiveDrift, RateNudgeTracksTheTimeline) {
  const double drift_ppm = GetParam().drift_ppm;
  ScriptRun run;
  RecordFeed feed;
  run.player.SetListener(&feed);
  LiveRenderer renderer(run.clock, feed);
  FakeDevice device(renderer, 2 * static_cast<int64_t>(kBufferFrames * kCyclesPerSample),
                    drift_ppm);
  run.clock.on_advance = [&](int64_t now) { device.Pump(now); };
  // The stats while the music still plays: once it stops, silence re-anchors the renderer.
  LiveStats stats;
  SteadyFeed(run, 20 * machine::kTimerHz, [&](int64_t ms) {
    if (ms < 19'900) stats = renderer.stats();
  });

  EXPECT_EQ(stats.resyncs, 0u);
  EXPECT_EQ(feed.dropped(), 0u);
  // Settled, the error is the drift times the steering time of 4 s; allow for the pull jitter.
  const double settled_ms = std::abs(drift_ppm) * 1e-6 * 4'000.0;
  EXPECT_LT(static_cast<double>(stats.largest_error_cycles) / kMillisecond,
            1.5 * settled_ms + 25.0);
  EXPECT_NEAR(static_cast<double>(stats.rate_correction_ppm), -drift_ppm,
              0.15 * std::abs(drift_ppm) + 100.0);
}

INSTANTIATE_TEST_SUITE_P(
    Drifts, LiveDrift, ::testing::Values(DriftCase{-1'000.0}, DriftCase{300.0}, DriftCase{2'500.0}),
    [](const ::testing::TestParamInfo<DriftCase>& param) {
      const auto ppm = static_cast<long>(param.param.drift_ppm);
      return (ppm < 0 ? "Minus" : "Plus") + std::to_string(ppm < 0 ? -ppm : ppm) + "ppm";
    });

// A device that keeps two buffers in hand, pulling on the timeline's millisecond steps.
struct DeviceRun {
  static constexpr int64_t kAheadCycles =
      static_cast<int64_t>(2 * kBufferFrames * kCyclesPerSample);

  ScriptRun run;
  RecordFeed feed;
  RecordLog log;
  machine::ToneFanOut listeners;
  LiveRenderer renderer{run.clock, feed};
  FakeDevice device{renderer, kAheadCycles, 0.0};

  DeviceRun() {
    listeners.Add(&feed);
    listeners.Add(&log);
    run.player.SetListener(&listeners);
  }
  void Connect() {
    run.clock.on_advance = [this](int64_t now) { device.Pump(now); };
  }
  std::vector<float> Offline() {
    Recording recording(log.records(), run.clock.NowCycles());
    std::vector<float> offline(static_cast<std::size_t>(recording.total_samples()));
    recording.RenderNext(offline);
    return offline;
  }
};

// After a silence the renderer lines up on its averaged timing, not on one callback's: with
// callbacks up to 1.6 ms late at random, as through PulseAudio, every phrase after a rest of a
// second or more sounds at nearly the same latency, however the last callback before it fell.
TEST(LiveRenderer, EveryPhraseAfterASilenceSoundsAtTheSameLatency) {
  DeviceRun live;
  live.device.jitter_cycles = 1.6 * kMillisecond;
  live.Connect();
  live.run.player.PlayMusic("t 220");
  live.run.player.PlayMusic("mb");
  for (int phrase = 0; phrase < 6; ++phrase) {
    // Rests of different lengths, so that each phrase meets the callbacks at another phase.
    live.run.TicksFor((1'000 + 117 * phrase) * kMillisecond);
    for (int note = 0; note < 8; ++note)
      live.run.player.PlayMusic(note % 2 ? "o 1 g64" : "o 2 g64");
  }
  live.run.TicksFor(500 * kMillisecond);

  const std::vector<Stretch> heard = Stretches(live.device.output);
  const std::vector<Stretch> recorded = Stretches(live.Offline());
  ASSERT_EQ(heard.size(), 6u);
  ASSERT_EQ(recorded.size(), 6u);
  std::vector<double> latency_ms;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    const double played = live.device.PlayCyclesOf(heard[i].onset);
    latency_ms.push_back((played - recorded[i].onset * kCyclesPerSample) / kMillisecond);
  }
  const auto [low, high] = std::minmax_element(latency_ms.begin(), latency_ms.end());
  EXPECT_LT(*high - *low, 0.5) << "latencies from " << *low << " to " << *high << " ms";
  EXPECT_EQ(live.renderer.stats().resyncs, 0u);
}

// A device that opens while the music is under way starts at the timeline's present: what
// ended before it came is never heard, what sounds then is heard from where it is.
TEST(LiveRenderer, ADeviceThatJoinsLateStartsAtThePresent) {
  DeviceRun live;
  live.run.player.PlayMusic("t 120");
  live.run.player.PlayMusic("mb");
  live.run.player.PlayMusic("o 3 a4 o 2 a2 a2");  // 880 Hz for 0.5 s, then 440 Hz twice for 1 s
  constexpr int64_t kJoinCycles = machine::kTimerHz;
  live.run.TicksFor(kJoinCycles);
  live.Connect();
  live.run.TicksFor(2 * machine::kTimerHz);

  const std::vector<Edge> edges = sound_test::FindEdges(live.device.output, kToneLevel);
  ASSERT_GE(edges.size(), 10u);
  EXPECT_EQ(edges.front().kind, EdgeKind::Onset);
  EXPECT_LT(edges.front().position, 2.0) << "the sound begins with the first buffer";
  const Edge* previous_turn = nullptr;
  for (const Edge& edge : edges) {
    if (edge.kind == EdgeKind::Onset || edge.kind == EdgeKind::Offset) {
      previous_turn = nullptr;
      continue;
    }
    if (previous_turn != nullptr) {
      ASSERT_NEAR(edge.position - previous_turn->position, kSampleRateHz / (2.0 * 440), 1.0)
          << "at sample " << edge.position << ": only the notes sounding from the join are heard";
    }
    previous_turn = &edge;
  }
  // The device's first buffer, at the timeline's first step after the join, starts 55 ms
  // behind it; the sound lasts from there to the end of the last note, give or take the
  // steering (at most 0.5 %) that works off the two buffers the device pulled at once.
  const auto last_note = std::find_if(live.log.records().rbegin(), live.log.records().rend(),
                                      [](const machine::ToneRecord& r) { return r.pitch_hz > 0; });
  const double expected_samples =
      static_cast<double>(last_note->end_cycles() -
                          (kJoinCycles + kMillisecond - LiveRenderer::kLatencyCycles)) /
      kCyclesPerSample;
  EXPECT_NEAR(edges.back().position - edges.front().position, expected_samples,
              LiveRenderer::kMaxRateCorrection * expected_samples);
}

struct StallCase {
  int stall_ms = 0;
  uint64_t underruns = 0;
  uint64_t resyncs = 0;
};
void PrintTo(const StallCase& c, std::ostream* out) {
  *out << c.stall_ms << " ms";
}

class LiveStall : public ::testing::TestWithParam<StallCase> {};

// A device that stops pulling while the music plays is an underrun, once per stall; one that
// stops for longer than the renderer steers out is a resync as well.
TEST_P(LiveStall, EachStallIsOneUnderrun) {
  const StallCase& c = GetParam();
  DeviceRun live;
  live.Connect();
  SteadyFeed(live.run, 2 * machine::kTimerHz, [&](int64_t ms) {
    if (ms >= 800 && ms < 800 + c.stall_ms) live.device.Stall();
    if (ms >= 800 + c.stall_ms) live.device.Resume();
  });
  const LiveStats stats = live.renderer.stats();
  EXPECT_EQ(stats.underruns, c.underruns);
  EXPECT_EQ(stats.resyncs, c.resyncs);
}

INSTANTIATE_TEST_SUITE_P(Stalls, LiveStall,
                         ::testing::Values(StallCase{0, 0, 0}, StallCase{15, 0, 0},
                                           StallCase{40, 1, 0}, StallCase{300, 1, 1}),
                         [](const ::testing::TestParamInfo<StallCase>& param) {
                           return std::to_string(param.param.stall_ms) + "ms";
                         });

TEST(LiveRenderer, StopDropsWaitingRecordsAndFadesOut) {
  ManualTimeline clock;
  RecordFeed feed;
  LiveRenderer renderer(clock, feed);
  machine::TonePlayer player(clock);
  player.SetListener(&feed);
  player.PlayMusic("t 140");
  player.PlayMusic("mb");
  player.PlayMusic("o 3 a8 a8 a8");  // about 0.8 s of notes

  std::vector<float> wave;
  auto pull = [&] {
    std::array<float, kBufferFrames> buffer{};
    renderer.Render(buffer);
    wave.insert(wave.end(), buffer.begin(), buffer.end());
  };
  // 200 ms into the first note.
  while (clock.NowCycles() < 255 * kMillisecond) {
    clock.AdvanceTo(clock.NowCycles() + static_cast<int64_t>(kBufferFrames * kCyclesPerSample));
    pull();
  }
  const std::size_t stop_at = wave.size();
  ASSERT_GT(std::abs(wave[stop_at - 1]) + std::abs(wave[stop_at - 30]), 0.0f);
  ASSERT_GT(feed.ring().Size(), 0u);
  renderer.RequestStop();
  EXPECT_FALSE(renderer.faded_out());
  for (int i = 0; i < 3; ++i) pull();
  EXPECT_TRUE(renderer.faded_out());
  EXPECT_EQ(feed.ring().Size(), 0u);
  for (std::size_t i = stop_at + kFadeSamples; i < wave.size(); ++i) {
    ASSERT_EQ(wave[i], 0.0f) << "sample " << i;
  }
  // The fade only falls.
  for (std::size_t i = stop_at; i < stop_at + kFadeSamples; ++i) {
    const double gain =
        0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i - stop_at) / kFadeSamples));
    ASSERT_LE(std::abs(wave[i]), gain * 0.3 + 1e-6) << "sample " << i;
  }
}

constexpr int64_t kBufferCycles = static_cast<int64_t>(kBufferFrames * kCyclesPerSample);

// A device pulling at the nominal rate, one buffer per buffer of the timeline, through a show
// that plays one long note and then another; `hold_at` buffers in, the timeline holds for
// `held` buffers (the device pulls on). The wave and the records left in the ring meanwhile.
struct PauseRun {
  std::vector<float> wave;
  std::size_t ring_at_hold = 0;
  std::size_t ring_at_resume = 0;
};
PauseRun PlayThroughAPause(int hold_at, int held) {
  ManualTimeline clock;
  RecordFeed feed;
  LiveRenderer renderer(clock, feed);
  machine::TonePlayer player(clock);
  player.SetListener(&feed);
  player.PlayMusic("t 120");
  player.PlayMusic("mb");
  player.PlayMusic("o 3 a2 o 4 c2");  // about 1 s each
  PauseRun run;
  for (int b = 0; b < hold_at + held + 40; ++b) {
    const bool holding = b >= hold_at && b < hold_at + held;
    clock.held = holding;
    if (b == hold_at) run.ring_at_hold = feed.ring().Size();
    if (holding) {
      clock.PassHeld(kBufferCycles);
    } else {
      clock.AdvanceTo(clock.NowCycles() + kBufferCycles);
    }
    if (b == hold_at + held) run.ring_at_resume = feed.ring().Size();
    std::array<float, kBufferFrames> buffer{};
    renderer.Render(buffer);
    run.wave.insert(run.wave.end(), buffer.begin(), buffer.end());
  }
  return run;
}

// Held, the sound fades out over 5 ms and is silent, nothing taken off the ring; going on, it
// stays silent until the timeline reaches the point where the fade ended and fades in there,
// the same note going on: after the fade-in the wave is the unpaused one moved by the time
// held, its edges exactly where they were (no steering back onto the timeline, which moved the
// pitch by up to 4.6 cents for over a second).
TEST(LiveRenderer, AHeldTimelineFadesOutAndGoingOnContinuesTheSameNoteOnTheTimeline) {
  constexpr int kHoldAt = 25;  // about half a second into the first note
  constexpr int kHeld = 30;
  const std::vector<float> unpaused = PlayThroughAPause(1'000, 0).wave;
  const PauseRun paused = PlayThroughAPause(kHoldAt, kHeld);
  const std::size_t stop = kHoldAt * kBufferFrames;
  const std::size_t moved = kHeld * kBufferFrames;
  ASSERT_GT(std::abs(unpaused[stop - 1]) + std::abs(unpaused[stop - 20]), 0.1f) << "no note";
  EXPECT_EQ(paused.ring_at_resume, paused.ring_at_hold);
  for (std::size_t i = 0; i < stop; ++i) ASSERT_EQ(paused.wave[i], unpaused[i]) << i;
  // The fade only takes away.
  for (std::size_t i = stop; i < stop + kFadeSamples; ++i) {
    ASSERT_LE(std::abs(paused.wave[i]), std::abs(unpaused[i]) + 1e-6f) << i;
  }
  // Silent from the fade's end to the same point on the timeline after the hold.
  for (std::size_t i = stop + kFadeSamples; i < stop + kFadeSamples + moved; ++i) {
    ASSERT_EQ(paused.wave[i], 0.0f) << "held, sample " << i;
  }
  const std::size_t back = stop + kFadeSamples + moved;
  ASSERT_GT(std::abs(paused.wave[back]) + std::abs(paused.wave[back + 1]), 0.0f)
      << "the sound comes back where the fade left it";
  // After the fade-in the note's edges lie where the unpaused run has them, a held stretch
  // later. (To a sample: the manual timeline steps whole cycles, 0.49 short of a buffer's
  // 25,455.5, which the unpaused run has drifted by meanwhile; steered back, they were 240
  // samples off.)
  const double from = static_cast<double>(back + kFadeSamples);
  // To the end of the paused run's buffers.
  const double to = static_cast<double>(paused.wave.size() - StepTable::kWidth);
  const std::vector<Edge> heard = sound_test::FindEdges(paused.wave, kToneLevel);
  const std::vector<Edge> expected =
      sound_test::EdgesBetween(sound_test::FindEdges(unpaused, kToneLevel),
                               from - static_cast<double>(moved), to - static_cast<double>(moved));
  ASSERT_GE(expected.size(), 800u) << "both notes, and the change between them";
  for (const Edge& edge : expected) {
    const double at = edge.position + static_cast<double>(moved);
    const auto nearest =
        std::min_element(heard.begin(), heard.end(), [&](const Edge& a, const Edge& b) {
          return std::abs(a.position - at) < std::abs(b.position - at);
        });
    ASSERT_NEAR(nearest->position, at, 1.5);
    ASSERT_EQ(nearest->kind, edge.kind) << edge.position;
  }
}

// A jump: the old timeline's records never sound again, the sound is silent until the render
// position reaches the instant jumped to, then the record sounding there plays from its
// offset, for what is left of it.
TEST(LiveRenderer, AJumpDropsTheOldTimelineAndPlaysTheTargetsRecordsFromTheirOffset) {
  ManualTimeline clock;
  RecordFeed feed;
  LiveRenderer renderer(clock, feed);
  machine::TonePlayer player(clock);
  player.SetListener(&feed);
  player.PlayMusic("t 120");
  player.PlayMusic("mb");
  player.PlayMusic("o 2 c2 c2");  // 131 Hz, queued far ahead
  std::vector<float> wave;
  const auto pull = [&] {
    clock.AdvanceTo(clock.NowCycles() + kBufferCycles);
    std::array<float, kBufferFrames> buffer{};
    renderer.Render(buffer);
    wave.insert(wave.end(), buffer.begin(), buffer.end());
  };
  for (int b = 0; b < 20; ++b) pull();
  ASSERT_GT(feed.ring().Size(), 0u) << "records of the old timeline wait";
  const std::size_t jumped_at = wave.size();

  // To 30 s: a 440 Hz record that began 100 ms before and ends 300 ms after, then silence.
  const int64_t target = 30 * machine::kTimerHz;
  constexpr int32_t kTicks = 233;  // about 400 ms
  const std::array<machine::ToneRecord, 1> sounding = {
      machine::ToneRecord{.start_cycles = target - 100 * kMillisecond,
                          .pitch_hz = 440,
                          .duration_ticks = kTicks,
                          .kind = machine::RecordKind::Note}};
  feed.Jump(target, sounding);
  clock.AdvanceTo(target);
  for (int b = 0; b < 40; ++b) pull();

  const std::vector<Stretch> after = Stretches(std::span(wave).subspan(jumped_at));
  ASSERT_EQ(after.size(), 1u) << "the old timeline sounded again";
  // Silent for the latency (and the fade of what sounded), within a buffer.
  const double latency_samples = LiveRenderer::kLatencyCycles / kCyclesPerSample;
  EXPECT_NEAR(after[0].onset, latency_samples, kBufferFrames);
  const double rest_samples =
      (static_cast<double>(sounding[0].end_cycles() - target)) / kCyclesPerSample;
  EXPECT_NEAR(after[0].length, rest_samples, kBufferFrames);
  const std::vector<Edge> edges = sound_test::EdgesBetween(
      sound_test::FindEdges(std::span(wave).subspan(jumped_at), kToneLevel), after[0].onset + 1,
      after[0].onset + after[0].length - 1);
  ASSERT_GE(edges.size(), 20u);
  EXPECT_NEAR(kSampleRateHz / (2 * sound_test::MeanSpacing(edges)), 440.0, 1.0);
}

// A jump back that the device sees only after it has happened (no held buffer between: the
// race to an act's start can take under a millisecond): the fade of what sounded must not take
// the new timeline's records, which lie behind the point the fade reached, as too late. The
// note sounding at the target plays from its offset once the render position gets there.
TEST(LiveRenderer, AJumpBackSeenOnlyAfterwardsStillPlaysTheTargetsRecord) {
  class Timeline final : public TimelineSource {
   public:
    int64_t TimelineNowCycles() const noexcept override { return now_cycles; }
    int64_t now_cycles = 0;
  };
  Timeline timeline;
  RecordFeed feed;
  LiveRenderer renderer(timeline, feed);
  // One note of 440 Hz for two seconds, from 0.
  const machine::ToneRecord note{.start_cycles = 0,
                                 .pitch_hz = 440,
                                 .duration_ticks = 2 * machine::kTimerHz / 2'048,
                                 .kind = machine::RecordKind::Note};
  feed.OnRecord(note);
  std::vector<float> wave;
  const auto pull = [&] {
    timeline.now_cycles += kBufferCycles;
    std::array<float, kBufferFrames> buffer{};
    renderer.Render(buffer);
    wave.insert(wave.end(), buffer.begin(), buffer.end());
  };
  while (timeline.now_cycles < machine::kTimerHz) pull();
  const std::size_t jumped_at = wave.size();
  ASSERT_GT(std::abs(wave[jumped_at - 1]) + std::abs(wave[jumped_at - 20]), 0.1f) << "no note";

  const int64_t target = machine::kTimerHz / 2;
  feed.Jump(target, std::span(&note, 1));
  timeline.now_cycles = target;
  for (int b = 0; b < 20; ++b) pull();

  const std::vector<Stretch> after = Stretches(std::span(wave).subspan(jumped_at));
  ASSERT_EQ(after.size(), 1u) << "the note at the target did not sound";
  const double latency_samples = LiveRenderer::kLatencyCycles / kCyclesPerSample;
  EXPECT_NEAR(after[0].onset, latency_samples, kBufferFrames);
  const std::vector<Edge> edges = sound_test::EdgesBetween(
      sound_test::FindEdges(std::span(wave).subspan(jumped_at), kToneLevel), after[0].onset + 1,
      static_cast<double>(wave.size() - jumped_at) - 1);
  ASSERT_GE(edges.size(), 100u);
  EXPECT_NEAR(kSampleRateHz / (2 * sound_test::MeanSpacing(edges)), 440.0, 1.0);
}

}  // namespace
}  // namespace platform::sound
