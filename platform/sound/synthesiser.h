#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "machine/clock.h"
#include "machine/tone_player.h"
#include "platform/sound/step_table.h"

namespace platform::sound {

inline constexpr int32_t kSampleRateHz = 48'000;
// Timeline cycles in one sample at the nominal rate: about 24.86.
inline constexpr double kCyclesPerSample = static_cast<double>(machine::kTimerHz) / kSampleRateHz;
// The square wave swings between +0.25 and -0.25, a quarter of full scale; a band-limited edge
// overshoots that by about 9 % of a full swing, to under 0.3. Where edges fall within a sample
// or two of each other (a flip, the note's end, the next note's start) their ringing adds: the
// highest peak in a day of random notes was 0.327, so peaks stay under kPeakLevel. The whole
// show's recording peaks at 0.298.
inline constexpr float kToneLevel = 0.25f;
inline constexpr float kPeakLevel = 0.33f;
// When the sound stops mid-note it fades out over 5 ms instead of clicking.
inline constexpr int kFadeSamples = 240;

// The sample a (non-negative) timeline time falls in at the nominal rate.
constexpr int64_t SampleAt(int64_t cycles) {
  return cycles * kSampleRateHz / machine::kTimerHz;
}

// Where the synthesiser takes its records from, oldest first, in the timeline's order.
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // The oldest record not yet taken, or null when there is none (yet).
  virtual const machine::ToneRecord* Peek() = 0;
  virtual void Pop() = 0;
};

// The records of a run's log that begin before the run ended; the ones still waiting at the end
// were dropped by the player and never sound.
class LogSource : public RecordSource {
 public:
  LogSource(std::span<const machine::ToneRecord> records, int64_t end_cycles)
      : records_(records), end_cycles_(end_cycles) {}

  const machine::ToneRecord* Peek() override;
  void Pop() override;

 private:
  std::span<const machine::ToneRecord> records_;
  int64_t end_cycles_ = 0;
  std::size_t next_ = 0;
};

// Turns the timeline of tone records into samples of a square wave with band-limited edges.
// Each edge sits at its exact time in timeline cycles: a note's first edge at its start, the
// others every half period of its pitch. From one note to the next the phase runs on, the half
// period in progress finishing at the new pitch, so a new note never clips a half-cycle. A
// silent record, or the end of the queue, steps the wave to 0; once the last edge's ringing is
// over the output is exactly 0. The same code renders the recording and the live sound.
class Synthesiser {
 public:
  // Renders out.size() samples: the first at `start_cycles` on the timeline, each next one
  // `cycles_per_sample` later. Records are taken from `records` when they begin, whenever they
  // were received; one that arrives after its start begins late, at the time reached.
  void Render(std::span<float> out, RecordSource& records, double start_cycles,
              double cycles_per_sample);

  // The sound stops: whatever sounds fades out over kFadeSamples from the next sample, then
  // every sample is 0 until FadeIn or Restart (for good at the end of a run).
  void FadeOut();
  // After a fade-out, for a pause that ends: the sound comes back over kFadeSamples from the
  // next sample, the timeline going on from where the fade left it.
  void FadeIn();
  // After a fade-out, for a jump of the timeline: silence at `cycles`, records taken from
  // there (one that began before sounds on from that point), the fade over.
  void Restart(double cycles);
  // Jumps on the timeline to `cycles`, for a renderer that has lost its place: a note sounding
  // is cut (a step to 0 at the next sample) and records are taken again from `cycles`.
  void Seek(double cycles);

  // No record in progress and the last edge's ringing over: the output is 0 until one begins.
  bool Idle() const { return !have_current_ && next_sample_ >= ringing_until_sample_; }
  bool FadedOut() const { return fade_ == Fade::Done; }
  int64_t samples_rendered() const { return next_sample_; }

 private:
  // Samples rendered per pass; the rings hold a pass and the ringing on either side.
  static constexpr std::size_t kPassSamples = 256;
  static constexpr std::size_t kRingSize = 512;
  static constexpr int64_t kRingMask = static_cast<int64_t>(kRingSize) - 1;
  static_assert((kRingSize & (kRingSize - 1)) == 0, "ring size is a power of two");
  static_assert(kRingSize >= kPassSamples + 2 * StepTable::kWidth);
  static constexpr double kNever = std::numeric_limits<double>::infinity();

  enum class Fade : uint8_t { None, Fading, Done, Rising };

  void RenderPass(std::span<float> out, RecordSource& records);
  void ProcessEvents(RecordSource& records, double horizon_cycles);
  void Begin(const machine::ToneRecord& record, double at_cycles);
  // A change of the wave's level by `delta` (in steps of kToneLevel) at a timeline time, or at a
  // sample position.
  void StepAt(int delta, double at_cycles);
  void EmitStep(int delta, double at_sample);

  StepTable table_;

  // The tone as the events have left it, up to processed_cycles_.
  double processed_cycles_ = std::numeric_limits<double>::lowest();
  bool have_current_ = false;
  double current_end_cycles_ = 0.0;
  bool sounding_ = false;
  int event_level_ = 0;
  double half_period_cycles_ = 0.0;
  double next_edge_cycles_ = 0.0;

  // Where this pass's first sample lies on the timeline.
  double pass_origin_cycles_ = 0.0;
  double pass_cycles_per_sample_ = kCyclesPerSample;

  // The output: the hard-stepped level and the band-limiting residuals of the edges, both kept
  // per sample in rings indexed by the absolute sample number.
  int64_t next_sample_ = 0;
  int output_level_ = 0;
  int64_t ringing_until_sample_ = 0;
  std::array<float, kRingSize> residual_{};
  std::array<int, kRingSize> level_delta_{};

  Fade fade_ = Fade::None;
  int fade_position_ = 0;
};

}  // namespace platform::sound
