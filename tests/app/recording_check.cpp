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
//
//   recording_check --player TRACE RECORDING.f32 SAMPLE0_NS EVENT...
//
// listens to a run with the player's keys, each EVENT "jump:NS", "pause:NS" or "resume:NS" (when
// the key was sent, on the same clock), the jumps in the trace's order. After each jump the first
// edge must lie where the trace puts it against the notes that follow (within 1 ms: the sound
// starts exactly at the target); after the resume every note up to the next jump must sound at
// its pitch within 1 cent (the sound comes back on the timeline with no steering).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// The trace's tones in runs: the first before any jump, then one for each jump, with where it
// went.
struct Run {
  int64_t to_cycles = 0;
  std::vector<Tone> tones;
};
std::vector<Run> ReadRuns(const char* path) {
  std::ifstream in(path);
  if (!in) Fail(std::string("cannot read ") + path);
  std::vector<Run> runs(1);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line.substr(line.find('\t') + 1));
    if (line.rfind("jump\t", 0) == 0) {
      int64_t from = 0;
      runs.emplace_back();
      fields >> from >> runs.back().to_cycles;
    } else if (line.rfind("tone\t", 0) == 0) {
      Tone tone;
      int64_t ticks = 0;
      fields >> tone.start_cycles >> tone.pitch_hz >> ticks;
      tone.end_cycles = tone.start_cycles + ticks * machine::kCyclesPerToneTick;
      runs.back().tones.push_back(tone);
    }
  }
  return runs;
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

// Where a note begins in the recording near `from` (a sample): its onset after silence, or the
// change of pitch from the note before; NaN when neither is found within 8 ms.
double BeginsNear(const std::vector<Edge>& edges, const Tone& tone, const Tone* before,
                  double from) {
  if (before == nullptr || before->pitch_hz <= 0 || before->end_cycles < tone.start_cycles) {
    for (const Edge& edge : edges) {
      if (edge.kind == EdgeKind::Onset && std::abs(edge.position - from) < 8e-3 * kRateHz) {
        return edge.position;
      }
    }
    return std::nan("");
  }
  if (before->pitch_hz == tone.pitch_hz) return std::nan("");
  return ChangePoint(edges, from, kRateHz / (2.0 * before->pitch_hz),
                     kRateHz / (2.0 * tone.pitch_hz));
}

// The pitch of a note between two samples, in cents off its own; NaN with too few turns.
double CentsOff(const std::vector<Edge>& edges, const Tone& tone, double from, double to) {
  const std::vector<double> turns = TurnsBetween(edges, from, to);
  if (turns.size() < 4) return std::nan("");
  const double half_period = (turns.back() - turns.front()) / static_cast<double>(turns.size() - 1);
  return 1200.0 * std::log2(kRateHz / (2.0 * half_period) / tone.pitch_hz);
}

// Where the run's notes begin against the trace, placed from sample `origin` for timeline
// `at_cycles`: the median distance, in samples, of the notes that begin after `after_cycles` and
// before `until_cycles`.
double MedianOffset(const std::vector<Edge>& edges, const std::vector<Tone>& tones, double origin,
                    int64_t at_cycles, int64_t after_cycles, int64_t until_cycles, int* counted) {
  std::vector<double> offsets;
  for (std::size_t i = 0; i < tones.size() && tones[i].start_cycles < until_cycles; ++i) {
    if (tones[i].pitch_hz <= 0 || tones[i].start_cycles <= after_cycles) continue;
    const double from =
        origin + static_cast<double>(tones[i].start_cycles - at_cycles) / kCyclesPerSample;
    const double begins = BeginsNear(edges, tones[i], i > 0 ? &tones[i - 1] : nullptr, from);
    if (!std::isnan(begins)) offsets.push_back(begins - from);
  }
  *counted = static_cast<int>(offsets.size());
  if (offsets.empty()) return std::nan("");
  std::sort(offsets.begin(), offsets.end());
  return offsets[offsets.size() / 2];
}

int CheckPlayer(int argc, char** argv) {
  const std::vector<Run> runs = ReadRuns(argv[2]);
  const std::vector<float> wave = ReadFloats(argv[3]);
  const double sample0_ns = std::strtod(argv[4], nullptr);
  const std::vector<Edge> edges = sound_test::FindEdges(wave, static_cast<float>(kLevel));
  const auto sample_at_ns = [&](double ns) { return (ns - sample0_ns) * 1e-9 * kRateHz; };
  struct Event {
    std::string kind;
    double sample = 0.0;
  };
  std::vector<Event> events;
  for (int a = 5; a < argc; ++a) {
    const std::string text = argv[a];
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) Fail("an event is KIND:NS: " + text);
    events.push_back(
        {text.substr(0, colon), sample_at_ns(std::strtod(text.c_str() + colon + 1, nullptr))});
  }
  // The first sound after `sample` that follows 30 ms of silence.
  const auto sound_after_silence = [&](double sample) -> const Edge* {
    double silent_since = 0.0;
    for (const Edge& edge : edges) {
      if (edge.kind == EdgeKind::Offset) silent_since = edge.position;
      if (edge.kind == EdgeKind::Onset && edge.position >= sample &&
          edge.position - silent_since > 30e-3 * kRateHz) {
        return &edge;
      }
    }
    return nullptr;
  };

  std::size_t next_run = 1;
  // The run sounding and where its timeline lies in the recording: sample = origin + (cycles -
  // at_cycles) / cycles per sample.
  const Run* run = nullptr;
  double origin = 0.0;
  int64_t at_cycles = 0;
  double worst_cents = 0.0;
  int pitched = 0;
  char figures[256] = "";
  for (std::size_t e = 0; e < events.size(); ++e) {
    const Event& event = events[e];
    const double until =
        e + 1 < events.size() ? events[e + 1].sample : static_cast<double>(wave.size());
    if (event.kind == "jump") {
      if (next_run >= runs.size()) Fail("more jumps sent than the trace has");
      run = &runs[next_run++];
      std::size_t f = 0;
      while (f < run->tones.size() && run->tones[f].pitch_hz <= 0) ++f;
      if (f == run->tones.size()) Fail("a jump's run has no note");
      const Tone& first = run->tones[f];
      const Edge* heard = sound_after_silence(event.sample);
      if (heard == nullptr || heard->position > until) Fail("no sound after a jump");
      at_cycles = std::max(first.start_cycles, run->to_cycles);
      origin = heard->position;
      // The notes of the next half second against the first edge.
      int counted = 0;
      const double offset = MedianOffset(edges, run->tones, origin, at_cycles, at_cycles,
                                         at_cycles + machine::kTimerHz / 2, &counted);
      if (counted < 5) Fail("too few notes found after a jump to place its first edge");
      const double first_ms = -offset / kRateHz * 1e3;
      char line[96];
      std::snprintf(line, sizeof line, "%sjump %zu: first edge %+.2f ms", figures[0] ? "; " : "",
                    next_run - 1, first_ms);
      std::strncat(figures, line, sizeof figures - std::strlen(figures) - 1);
      if (std::abs(first_ms) > 1.0) {
        Fail("after jump " + std::to_string(next_run - 1) + " the first edge lies " +
             std::to_string(first_ms) + " ms off its place against the notes that follow");
      }
      origin += offset;  // on the notes' own placing from here
    } else if (event.kind == "pause") {
      if (run == nullptr) Fail("a pause before any jump");
    } else if (event.kind == "resume") {
      if (run == nullptr || e == 0 || events[e - 1].kind != "pause")
        Fail("a resume without a pause");
      // The pause in the recording: the longest run of exact zeros between the keys (and the
      // device's latency after them). The fade-out ended at its start, on the timeline at P;
      // the sound came back at its end, at P or up to a buffer (21.3 ms) later on the timeline,
      // where the first callback after the resume fell: which, the notes after it tell.
      const auto lo = static_cast<std::size_t>(std::max(0.0, events[e - 1].sample));
      const auto hi = std::min(wave.size(), static_cast<std::size_t>(until));
      std::size_t zeros_from = 0, zeros_length = 0;
      for (std::size_t i = lo; i < hi;) {
        std::size_t j = i;
        while (j < hi && wave[j] == 0.0f) ++j;
        if (j - i > zeros_length) {
          zeros_from = i;
          zeros_length = j - i;
        }
        i = j + 1;
      }
      if (zeros_length < static_cast<std::size_t>(0.3 * kRateHz)) Fail("no silence for the pause");
      const double back_sample = static_cast<double>(zeros_from + zeros_length);
      const double paused_cycles = static_cast<double>(at_cycles) +
                                   (static_cast<double>(zeros_from) - origin) * kCyclesPerSample;
      const Edge* back = sound_after_silence(back_sample - 1.0);
      if (back == nullptr) Fail("no sound after the resume");
      double best_origin = 0.0;
      int best_count = -1;
      for (double late_ms = 0.0; late_ms <= 22.0; late_ms += 0.25) {
        const double back_cycles =
            paused_cycles + late_ms * 1e-3 * static_cast<double>(machine::kTimerHz);
        const double candidate =
            back_sample - (back_cycles - static_cast<double>(at_cycles)) / kCyclesPerSample;
        int count = 0;
        const auto after = static_cast<int64_t>(back_cycles) + machine::kTimerHz / 100;
        for (std::size_t i = 1; i < run->tones.size(); ++i) {
          const Tone& tone = run->tones[i];
          if (tone.pitch_hz <= 0 || tone.start_cycles <= after) continue;
          if (tone.start_cycles > after + machine::kTimerHz / 2) break;
          const double from =
              candidate + static_cast<double>(tone.start_cycles - at_cycles) / kCyclesPerSample;
          const double begins = BeginsNear(edges, tone, &run->tones[i - 1], from);
          if (!std::isnan(begins) && std::abs(begins - from) < 0.5e-3 * kRateHz) ++count;
        }
        if (count > best_count) {
          best_count = count;
          best_origin = candidate;
        }
      }
      if (best_count < 5) Fail("too few notes found after the resume");
      origin = best_origin;
      const double from_sample = back_sample + 10e-3 * kRateHz;
      for (const Tone& tone : run->tones) {
        if (tone.pitch_hz <= 0) continue;
        const double from =
            origin + static_cast<double>(tone.start_cycles - at_cycles) / kCyclesPerSample;
        const double to =
            origin + static_cast<double>(tone.end_cycles - at_cycles) / kCyclesPerSample;
        if (from < from_sample || to > until - 0.1 * kRateHz) continue;
        const double margin = 1e-3 * kRateHz;
        const double cents = CentsOff(edges, tone, from + margin, to - margin);
        if (std::isnan(cents)) continue;
        ++pitched;
        worst_cents = std::max(worst_cents, std::abs(cents));
        if (std::abs(cents) > 1.0) {
          Fail("after the resume the " + std::to_string(tone.pitch_hz) + " Hz note at cycle " +
               std::to_string(tone.start_cycles) + " sounds " + std::to_string(cents) +
               " cents off");
        }
      }
      if (pitched < 20) Fail("too few notes heard after the resume");
    } else {
      Fail("an event is jump, pause or resume: " + event.kind);
    }
  }
  std::printf("%s; %d notes after the resume within %.2f cents\n", figures, pitched, worst_cents);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--player") return CheckPlayer(argc, argv);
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
