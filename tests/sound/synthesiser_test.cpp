#include "platform/sound/synthesiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <limits>
#include <numbers>
#include <vector>

#include "machine/tone_player.h"
#include "tests/sound/wave_analysis.h"

namespace platform::sound {
namespace {

using sound_test::Edge;
using sound_test::EdgeKind;
using sound_test::EdgesBetween;
using sound_test::FindEdges;

constexpr int64_t kForever = std::numeric_limits<int64_t>::max();

// The sample position of a timeline time, unrounded.
double SampleOf(double cycles) {
  return cycles * kSampleRateHz / static_cast<double>(machine::kTimerHz);
}
// Half a period of a pitch, in samples.
double HalfPeriodSamples(int32_t pitch_hz) {
  return kSampleRateHz / (2.0 * pitch_hz);
}

machine::ToneRecord Note(int64_t start_cycles, int32_t pitch_hz, int32_t ticks) {
  return {.start_cycles = start_cycles, .pitch_hz = pitch_hz, .duration_ticks = ticks};
}

// Renders records at the nominal rate, sample n at n x cycles per sample, in passes of a
// callback's size.
std::vector<float> RenderAll(const std::vector<machine::ToneRecord>& records, std::size_t samples) {
  Synthesiser synth;
  LogSource source(records, kForever);
  std::vector<float> wave(samples);
  for (std::size_t offset = 0; offset < samples; offset += 1'024) {
    const std::size_t count = std::min<std::size_t>(1'024, samples - offset);
    synth.Render(std::span(wave).subspan(offset, count), source,
                 static_cast<double>(offset) * kCyclesPerSample, kCyclesPerSample);
  }
  return wave;
}

// A source fed while the synthesiser runs, as the live ring is.
class QueueSource : public RecordSource {
 public:
  void Push(const machine::ToneRecord& record) { queue_.push_back(record); }
  const machine::ToneRecord* Peek() override { return queue_.empty() ? nullptr : &queue_.front(); }
  void Pop() override { queue_.pop_front(); }

 private:
  std::deque<machine::ToneRecord> queue_;
};

struct ToneCase {
  int32_t pitch_hz;
  int64_t start_cycles;  // chosen to fall at different fractions of a sample
};

class SingleTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(SingleTone, EdgesSitAtTheirTimesAndTheWaveSettlesToExactSilence) {
  const ToneCase tone = GetParam();
  constexpr int32_t kTicks = 60;  // 103 ms
  const machine::ToneRecord note = Note(tone.start_cycles, tone.pitch_hz, kTicks);
  const std::vector<float> wave = RenderAll({note}, 12'000);

  const double start = SampleOf(static_cast<double>(note.start_cycles));
  const double end = SampleOf(static_cast<double>(note.end_cycles()));
  const double half = HalfPeriodSamples(tone.pitch_hz);
  const std::vector<Edge> edges = FindEdges(wave, kToneLevel);
  ASSERT_GE(edges.size(), 3u);
  EXPECT_EQ(edges.front().kind, EdgeKind::Onset);
  EXPECT_NEAR(edges.front().position, start, 0.1);
  EXPECT_EQ(edges.back().kind, EdgeKind::Offset);
  EXPECT_NEAR(edges.back().position, end, 0.1);
  // Every edge in between, alternately falling and rising, on the grid of half periods.
  for (std::size_t i = 1; i + 1 < edges.size(); ++i) {
    EXPECT_EQ(edges[i].kind, i % 2 == 1 ? EdgeKind::Fall : EdgeKind::Rise) << "edge " << i;
    EXPECT_NEAR(edges[i].position, start + static_cast<double>(i) * half, 0.1) << "edge " << i;
  }
  EXPECT_EQ(static_cast<double>(edges.size() - 2), std::ceil((end - start) / half) - 1);

  // Exact silence before the first edge's ringing and after the last one's.
  const auto first_ringing = static_cast<int64_t>(start) - StepTable::kHalfWidth;
  const auto last_ringing = static_cast<std::size_t>(end) + StepTable::kHalfWidth + 1;
  for (int64_t i = 0; i < first_ringing; ++i) {
    ASSERT_EQ(wave[static_cast<std::size_t>(i)], 0.0f) << "sample " << i;
  }
  for (std::size_t i = last_ringing; i < wave.size(); ++i) ASSERT_EQ(wave[i], 0.0f) << i;

  // Symmetric around 0, peaking at about a quarter of full scale.
  const auto [low, high] = std::minmax_element(wave.begin(), wave.end());
  EXPECT_GT(*high, 0.25f);
  EXPECT_LT(*high, 0.30f);
  EXPECT_NEAR(*low, -*high, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Pitches, SingleTone,
                         ::testing::Values(ToneCase{131, 0}, ToneCase{440, 10'007},
                                           ToneCase{932, 123'457}, ToneCase{523, 50'013}));

struct ChangeCase {
  int32_t from_hz;
  int32_t to_hz;
};

class NoteChange : public ::testing::TestWithParam<ChangeCase> {};

// A note that restarted its wave at the change would cut the half-cycle in progress short; the
// phase running on makes that half-cycle last between the two half periods.
TEST_P(NoteChange, PhaseRunsOnIntoTheNextNote) {
  const ChangeCase change = GetParam();
  const machine::ToneRecord first = Note(40'000, change.from_hz, 7);
  const machine::ToneRecord second = Note(first.end_cycles(), change.to_hz, 7);
  const std::vector<float> wave = RenderAll({first, second}, 4'000);
  const std::vector<Edge> edges = FindEdges(wave, kToneLevel);

  const double change_at = SampleOf(static_cast<double>(second.start_cycles));
  const double h_old = HalfPeriodSamples(change.from_hz);
  const double h_new = HalfPeriodSamples(change.to_hz);
  const auto before = EdgesBetween(edges, 0.0, change_at);
  const auto after = EdgesBetween(edges, change_at, 1e9);
  ASSERT_GE(before.size(), 3u);
  ASSERT_GE(after.size(), 3u);
  const double e_last = before.back().position;
  const double e_next = after.front().position;
  EXPECT_NE(before.back().kind, after.front().kind) << "no edge is lost or doubled";
  EXPECT_GE(e_next - e_last, std::min(h_old, h_new) - 0.1);
  EXPECT_LE(e_next - e_last, std::max(h_old, h_new) + 0.1);
  if (change.from_hz != change.to_hz) {
    EXPECT_NEAR(sound_test::PitchChangeBetween(e_last, e_next, h_old, h_new), change_at, 0.1);
  }
  // The new note swings at its own pitch from its first edge on.
  std::vector<Edge> swings;
  for (const Edge& edge : after) {
    if (edge.kind == EdgeKind::Rise || edge.kind == EdgeKind::Fall) swings.push_back(edge);
  }
  ASSERT_GE(swings.size(), 3u);
  EXPECT_NEAR(sound_test::MeanSpacing(swings), h_new, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Pitches, NoteChange,
                         ::testing::Values(ChangeCase{262, 131}, ChangeCase{131, 262},
                                           ChangeCase{932, 147}, ChangeCase{440, 440}));

// Magnitude of the windowed wave at `frequency_hz`, by a plain DFT.
double Magnitude(std::span<const float> wave, std::span<const double> window, double frequency_hz) {
  const std::complex<double> turn =
      std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz / kSampleRateHz);
  std::complex<double> phasor = 1.0;
  std::complex<double> sum = 0.0;
  for (std::size_t n = 0; n < wave.size(); ++n) {
    sum += phasor * (window[n] * wave[n]);
    phasor *= turn;
  }
  return std::abs(sum);
}

// The strongest component under 5 kHz that is neither the tone's own harmonics (932, 2,796 and
// 4,660 Hz) nor DC, against the fundamental, in dB.
double WorstAliasDb(std::span<const float> wave) {
  std::vector<double> window(wave.size());
  for (std::size_t n = 0; n < window.size(); ++n) {
    // 4-term Blackman-Harris: side lobes 92 dB down, so the fundamental's leakage hides nothing.
    const double u =
        2.0 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(window.size() - 1);
    window[n] =
        0.35875 - 0.48829 * std::cos(u) + 0.14128 * std::cos(2 * u) - 0.01168 * std::cos(3 * u);
  }
  const double bin_hz = static_cast<double>(kSampleRateHz) / static_cast<double>(wave.size());
  constexpr double kGuardHz = 30.0;
  double fundamental = 0.0;
  double worst = 0.0;
  for (double f = bin_hz; f < 5'000.0; f += bin_hz) {
    const double magnitude = Magnitude(wave, window, f);
    const double harmonic = 932.0 * (2.0 * std::round((f / 932.0 - 1.0) / 2.0) + 1.0);
    if (std::abs(f - 932.0) < kGuardHz) fundamental = std::max(fundamental, magnitude);
    if (std::abs(f - harmonic) < kGuardHz || f < kGuardHz) continue;
    worst = std::max(worst, magnitude);
  }
  return 20.0 * std::log10(worst / fundamental);
}

// Where edges fall close together their ringing adds. Every pitch the player makes, every note
// length whose last flip falls less than a sample before the note's end, each followed a
// sample or two later by the next note, and minutes of random notes with random small gaps:
// the peak stays under the documented level.
TEST(Synthesiser, EdgesCloseTogetherPeakUnderThePeakLevel) {
  std::vector<machine::ToneRecord> records;
  int64_t at = 1'000;
  for (int octave = 0; octave <= 6; ++octave) {
    for (int semitone = 0; semitone < 12; ++semitone) {
      const int32_t pitch = machine::TonePlayer::PitchHz(semitone, octave);
      const double half = static_cast<double>(machine::kTimerHz) / (2.0 * pitch);
      for (int32_t ticks = 1; ticks <= 64; ++ticks) {
        const double length = static_cast<double>(ticks * machine::kCyclesPerToneTick);
        if (length - std::floor(length / half) * half >= kCyclesPerSample) continue;
        for (int gap = 0; gap < 4; ++gap) {
          records.push_back(Note(at, pitch, ticks));
          at = records.back().end_cycles() + gap * 13;
          records.push_back(Note(at, machine::TonePlayer::PitchHz(11 - semitone, 6 - octave), 2));
          at = records.back().end_cycles() + 2'000 + gap * 7;
        }
      }
    }
  }
  uint64_t random = 12'345;
  auto next = [&random](uint64_t below) {
    random = random * 6'364'136'223'846'793'005ULL + 1'442'695'040'888'963'407ULL;
    return (random >> 33) % below;
  };
  const int64_t random_until = at + 300 * machine::kTimerHz;
  while (at < random_until) {
    const bool rest = next(6) == 0;
    const int32_t pitch =
        rest ? 0
             : machine::TonePlayer::PitchHz(static_cast<int>(next(12)), static_cast<int>(next(7)));
    records.push_back(Note(at, pitch, static_cast<int32_t>(1 + next(14))));
    at = records.back().end_cycles() + (next(8) == 0 ? static_cast<int64_t>(next(100)) : 0);
  }
  const std::vector<float> wave =
      RenderAll(records, static_cast<std::size_t>(SampleOf(static_cast<double>(at))) + 64);
  const auto [low, high] = std::minmax_element(wave.begin(), wave.end());
  EXPECT_LT(*high, kPeakLevel);
  EXPECT_GT(*low, -kPeakLevel);
}

TEST(Synthesiser, NineThirtyTwoHertzHasNoAliasesUnderFiveKilohertz) {
  constexpr std::size_t kAnalysed = 16'384;  // bins of 2.9 Hz
  const std::vector<float> wave = RenderAll({Note(0, 932, 700)}, 30'000);
  const auto steady = std::span(wave).subspan(8'000, kAnalysed);
  EXPECT_LT(WorstAliasDb(steady), -50.0);

  // The same measurement hears the folding of a square wave with hard steps.
  std::vector<float> hard(kAnalysed);
  for (std::size_t n = 0; n < hard.size(); ++n) {
    const auto half_periods =
        static_cast<int64_t>(static_cast<double>(n + 8'000) / HalfPeriodSamples(932));
    hard[n] = half_periods % 2 == 0 ? kToneLevel : -kToneLevel;
  }
  EXPECT_GT(WorstAliasDb(hard), -50.0);
}

TEST(Synthesiser, FadeOutEndsTheSoundWithoutAClick) {
  Synthesiser synth;
  const std::vector<machine::ToneRecord> records = {Note(0, 262, 100), Note(100 * 2'048, 523, 100)};
  LogSource source(records, kForever);
  std::vector<float> wave(4'000);
  constexpr std::size_t kFadeFrom = 2'000;  // mid-note
  auto first = std::span(wave).first(kFadeFrom);
  synth.Render(first, source, 0.0, kCyclesPerSample);
  synth.FadeOut();
  synth.Render(std::span(wave).subspan(kFadeFrom), source,
               static_cast<double>(kFadeFrom) * kCyclesPerSample, kCyclesPerSample);

  EXPECT_TRUE(synth.FadedOut());
  // The envelope only falls, and the last few milliseconds are already near silence.
  const auto fade = std::span(wave).subspan(kFadeFrom, kFadeSamples);
  for (std::size_t i = 0; i < fade.size(); ++i) {
    const double gain =
        0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i) / kFadeSamples));
    ASSERT_LE(std::abs(fade[i]), gain * 0.3 + 1e-6) << "fade sample " << i;
  }
  // Then nothing, not even the second note, which was still to come.
  for (std::size_t i = kFadeFrom + kFadeSamples; i < wave.size(); ++i) {
    ASSERT_EQ(wave[i], 0.0f) << "sample " << i;
  }
}

// Records begin at their start, whether they were received long before it, just before the
// synthesiser reached it, or after (then at once, to end on time).
TEST(Synthesiser, RecordsBeginAtTheirStartWhenEverTheyArrive) {
  constexpr std::size_t kPass = 256;
  constexpr std::size_t kSamples = 8'192;
  const machine::ToneRecord note = Note(50'000, 440, 30);
  const double start = SampleOf(static_cast<double>(note.start_cycles));
  const double end = SampleOf(static_cast<double>(note.end_cycles()));

  // `push_after` is the number of samples rendered before the record is received.
  auto render = [&](std::size_t push_after) {
    Synthesiser synth;
    QueueSource source;
    std::vector<float> wave(kSamples);
    for (std::size_t offset = 0; offset < kSamples; offset += kPass) {
      if (offset == push_after) source.Push(note);
      synth.Render(std::span(wave).subspan(offset, kPass), source,
                   static_cast<double>(offset) * kCyclesPerSample, kCyclesPerSample);
    }
    return wave;
  };
  const std::vector<float> early = render(0);
  // The last pass whose look-ahead ends before the note's first ringing sample.
  const auto just_in_time =
      static_cast<std::size_t>((start - 2 * StepTable::kHalfWidth) / kPass) * kPass;
  EXPECT_EQ(render(just_in_time), early);

  const auto edges = FindEdges(early, kToneLevel);
  ASSERT_FALSE(edges.empty());
  EXPECT_NEAR(edges.front().position, start, 0.1);

  constexpr std::size_t kLate = 2'304;  // 293 samples after the start
  ASSERT_GT(static_cast<double>(kLate), start);
  const auto late_edges = FindEdges(render(kLate), kToneLevel);
  ASSERT_GE(late_edges.size(), 2u);
  EXPECT_EQ(late_edges.front().kind, EdgeKind::Onset);
  EXPECT_GE(late_edges.front().position, static_cast<double>(kLate));
  EXPECT_LE(late_edges.front().position, static_cast<double>(kLate + StepTable::kHalfWidth + 1));
  EXPECT_EQ(late_edges.back().kind, EdgeKind::Offset);
  EXPECT_NEAR(late_edges.back().position, end, 0.1);
}

}  // namespace
}  // namespace platform::sound
