// Listens to a recording of the live sound (a sound server's monitor, 48 kHz mono 32-bit floats)
// against the trace of the same run, the way pulse_test.sh needs it:
//
//   recording_check TRACE RECORDING.f32 LAUNCH_NS STARTUP_NS SAMPLE0_NS SECONDS
//
// LAUNCH_NS is when the program was started and SAMPLE0_NS when the recording's first sample
// was heard, both on the system's real-time clock in nanoseconds; the timeline begins between
// the launch and STARTUP_NS later (how long the program takes to start, at the most), so the
// latency is known to within that span, which must meet the range allowed. From the first note of
// the trace on, for SECONDS of music, every note must sound at its pitch (its zero crossings) and
// begin where the trace says after one constant latency, with no dropout. Prints the figures on
// one line; exits 1 with the first problem found.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "machine/clock.h"
#include "tests/sound/wave_analysis.h"

namespace {

using sound_test::Edge;
using sound_test::EdgeKind;

constexpr double kRateHz = 48'000.0;
constexpr double kLevel = 0.25;
constexpr double kCyclesPerSample = static_cast<double>(machine::kTimerHz) / kRateHz;
// Onsets within 1.5 ms, pitches within 10 cents (the steering moves them by 9 at most), the
// latency of the design (55 ms) plus what SDL and the server add, under 100 ms.
constexpr double kOnsetToleranceMs = 1.5;
constexpr double kPitchToleranceCents = 10.0;
constexpr double kLowestLatencyMs = 55.0;
constexpr double kHighestLatencyMs = 100.0;

struct Tone {
  int64_t start_cycles = 0;
  int pitch_hz = 0;
  int64_t end_cycles = 0;
};

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "recording_check: %s\n", why.c_str());
  std::exit(1);
}

std::vector<Tone> ReadTones(const char* path) {
  std::ifstream in(path);
  if (!in) Fail(std::string("cannot read ") + path);
  std::vector<Tone> tones;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("tone\t", 0) != 0) continue;
    std::istringstream fields(line.substr(5));
    Tone tone;
    int64_t ticks = 0;
    fields >> tone.start_cycles >> tone.pitch_hz >> ticks;
    tone.end_cycles = tone.start_cycles + ticks * machine::kCyclesPerToneTick;
    tones.push_back(tone);
  }
  return tones;
}

std::vector<float> ReadFloats(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(std::string("cannot read ") + path);
  std::vector<float> samples;
  float sample = 0.0f;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
  return samples;
}

// The rises and falls strictly between two sample positions.
std::vector<double> TurnsBetween(const std::vector<Edge>& edges, double from, double to) {
  std::vector<double> turns;
  for (const Edge& edge : edges) {
    if ((edge.kind == EdgeKind::Rise || edge.kind == EdgeKind::Fall) && edge.position > from &&
        edge.position < to) {
      turns.push_back(edge.position);
    }
  }
  return turns;
}

// Where the pitch changed near `from`: the first pair of consecutive turns, from 8 ms before,
// between which the change lies if the half period in progress finished at the new pitch. Two
// turns of the old pitch put it at the second turn, two of the new one at the first, so the
// first pair that puts it inside, short of its second turn, is the pair around the change.
double ChangePoint(const std::vector<Edge>& edges, double from, double old_half, double new_half) {
  const std::vector<double> turns =
      TurnsBetween(edges, from - 8e-3 * kRateHz, from + 8e-3 * kRateHz);
  constexpr double kShortOfTurn = 2.0;
  for (std::size_t k = 1; k < turns.size(); ++k) {
    const double change =
        sound_test::PitchChangeBetween(turns[k - 1], turns[k], old_half, new_half);
    if (change >= turns[k - 1] - kShortOfTurn && change < turns[k] - kShortOfTurn) return change;
  }
  return std::nan("");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    Fail("usage: recording_check TRACE RECORDING.f32 LAUNCH_NS STARTUP_NS SAMPLE0_NS SECONDS");
  }
  const std::vector<Tone> tones = ReadTones(argv[1]);
  const std::vector<float> wave = ReadFloats(argv[2]);
  const double launch_ns = std::strtod(argv[3], nullptr);
  const double startup_ns = std::strtod(argv[4], nullptr);
  const double sample0_ns = std::strtod(argv[5], nullptr);
  const double seconds = std::strtod(argv[6], nullptr);

  std::size_t first = 0;
  while (first < tones.size() && tones[first].pitch_hz <= 0) ++first;
  if (first == tones.size()) Fail("the trace has no note");
  const Tone& origin = tones[first];

  // The first sound after the launch is the first note.
  const std::vector<Edge> edges = sound_test::FindEdges(wave, static_cast<float>(kLevel));
  const double launch_sample = (launch_ns - sample0_ns) * 1e-9 * kRateHz;
  const Edge* onset = nullptr;
  for (const Edge& edge : edges) {
    if (edge.kind == EdgeKind::Onset && edge.position > launch_sample) {
      onset = &edge;
      break;
    }
  }
  if (onset == nullptr) Fail("no sound in the recording after the program started");
  const double p0 = onset->position;
  // From a timeline that began at the launch (the longest it can be) and at the end of the
  // start-up, when the first frame was seen (the shortest).
  const double latency_ms =
      (sample0_ns + p0 / kRateHz * 1e9 - launch_ns) * 1e-6 -
      static_cast<double>(origin.start_cycles) * 1e3 / static_cast<double>(machine::kTimerHz);
  const double least_latency_ms = latency_ms - startup_ns * 1e-6;
  if (latency_ms < kLowestLatencyMs || least_latency_ms > kHighestLatencyMs) {
    char why[160];
    std::snprintf(why, sizeof why, "the first note sounds %.1f to %.1f ms after the trace's onset",
                  least_latency_ms, latency_ms);
    Fail(why);
  }

  auto sample_of = [&](int64_t cycles) {
    return p0 + static_cast<double>(cycles - origin.start_cycles) / kCyclesPerSample;
  };
  const int64_t until_cycles =
      origin.start_cycles + static_cast<int64_t>(seconds * static_cast<double>(machine::kTimerHz));
  const double margin = 0.5e-3 * kRateHz;
  double worst_onset_ms = 0.0;
  double worst_cents = 0.0;
  int notes = 0;
  for (std::size_t i = first; i < tones.size() && tones[i].start_cycles < until_cycles; ++i) {
    const Tone& tone = tones[i];
    if (tone.pitch_hz <= 0) continue;
    const double from = sample_of(tone.start_cycles);
    const double to = sample_of(tone.end_cycles);
    if (to >= static_cast<double>(wave.size())) Fail("the recording ends before the notes do");
    char where[64];
    std::snprintf(where, sizeof where, "note %zu (%d Hz at cycle %lld)", i - first + 1,
                  tone.pitch_hz, static_cast<long long>(tone.start_cycles));
    // No dropout: a note that follows a note sounds on without a break.
    for (const Edge& edge : edges) {
      if ((edge.kind == EdgeKind::Offset || edge.kind == EdgeKind::Onset) &&
          edge.position > from + margin && edge.position < to - margin) {
        Fail(std::string("a dropout in ") + where);
      }
    }
    const std::vector<double> turns = TurnsBetween(edges, from + margin, to - margin);
    if (turns.size() < 2) Fail(std::string("no pitch heard in ") + where);
    const double half_period =
        (turns.back() - turns.front()) / static_cast<double>(turns.size() - 1);
    const double cents = 1200.0 * std::log2(kRateHz / (2.0 * half_period) / tone.pitch_hz);
    worst_cents = std::max(worst_cents, std::abs(cents));
    if (std::abs(cents) > kPitchToleranceCents) {
      Fail(std::string(where) + " sounds " + std::to_string(cents) + " cents off");
    }
    // Where the note begins: after silence, its onset; after another pitch, where the half
    // period in progress turned into the new one.
    double begins = from;
    const Tone& before = tones[i - (i > first ? 1 : 0)];
    if (i == first) {
      begins = p0;
    } else if (before.pitch_hz <= 0 || before.end_cycles < tone.start_cycles) {
      const Edge* found = nullptr;
      for (const Edge& edge : edges) {
        if (edge.kind == EdgeKind::Onset && std::abs(edge.position - from) < 5e-3 * kRateHz) {
          found = &edge;
        }
      }
      if (found == nullptr) Fail(std::string("no onset for ") + where);
      begins = found->position;
    } else if (before.pitch_hz != tone.pitch_hz) {
      begins = ChangePoint(edges, from, kRateHz / (2.0 * before.pitch_hz),
                           kRateHz / (2.0 * tone.pitch_hz));
      if (std::isnan(begins)) Fail(std::string("no change of pitch found for ") + where);
    } else {
      continue;  // the same pitch again: nothing marks the start
    }
    const double onset_ms = (begins - from) / kRateHz * 1e3;
    worst_onset_ms = std::max(worst_onset_ms, std::abs(onset_ms));
    if (std::abs(onset_ms) > kOnsetToleranceMs) {
      Fail(std::string(where) + " begins " + std::to_string(onset_ms) + " ms off the latency");
    }
    ++notes;
  }
  std::printf(
      "latency %.1f to %.1f ms; %d notes in %.0f s at their pitch within %.1f cents, "
      "onsets within %.2f ms, no dropout\n",
      least_latency_ms, latency_ms, notes, seconds, worst_cents, worst_onset_ms);
  return 0;
}
