/*
 * Turns tone records into square-wave samples in two stages. For each pass, ProcessEvents walks
 * the timeline from processed_cycles_ to a little past the pass, taking records and placing the
 * wave's steps in two rings. RenderPass then reads the rings sample by sample, sums the steps into
 * a level and applies the fade. The tone's state therefore runs ahead of the output's. Steps at
 * timeline times can be placed only after Render has set the pass's origin.
 */
#include "platform/sound/synthesiser.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform::sound {
namespace {

// A raised-cosine fade from 1 to 0, reaching 0 in the fade's last sample.
float FadeGain(int position) {
  const double phase = std::numbers::pi * (position + 1) / kFadeSamples;
  return static_cast<float>(0.5 * (1.0 + std::cos(phase)));
}

}  // namespace

const machine::ToneRecord* LogSource::Peek() {
  // Relies on records sorted by start: the first one at or past the end hides the rest. One
  // starting exactly at end_cycles_ is left out.
  if (next_ >= records_.size() || records_[next_].start_cycles >= end_cycles_) return nullptr;
  return &records_[next_];
}

void LogSource::Pop() {
  ++next_;
}

void Synthesiser::Render(std::span<float> out, RecordSource& records, double start_cycles,
                         double cycles_per_sample) {
  for (std::size_t offset = 0; offset < out.size(); offset += kPassSamples) {
    const std::size_t count = std::min(kPassSamples, out.size() - offset);
    pass_origin_cycles_ = start_cycles + static_cast<double>(offset) * cycles_per_sample;
    pass_cycles_per_sample_ = cycles_per_sample;
    RenderPass(out.subspan(offset, count), records);
  }
}

void Synthesiser::RenderPass(std::span<float> out, RecordSource& records) {
  // Once faded out, samples are still counted, but no record is taken and the tone's state stands
  // still.
  if (fade_ == Fade::Done) {
    std::fill(out.begin(), out.end(), 0.0f);
    next_sample_ += static_cast<int64_t>(out.size());
    return;
  }
  // Every edge whose ringing reaches into this pass, that is up to half a step table past it.
  const double horizon_cycles =
      pass_origin_cycles_ +
      static_cast<double>(out.size() + StepTable::kHalfWidth) * pass_cycles_per_sample_;
  ProcessEvents(records, horizon_cycles);

  for (float& sample : out) {
    const auto index = static_cast<std::size_t>(next_sample_ & kRingMask);
    output_level_ += level_delta_[index];
    // Each slot is cleared as it is read, because the sample 512 later uses it again. A pass
    // writes at most 287 samples ahead of its first (271 + 16), so it does not lap unread slots.
    level_delta_[index] = 0;
    float value = static_cast<float>(output_level_) * kToneLevel + residual_[index];
    residual_[index] = 0.0f;
    if (fade_ == Fade::Fading) {
      value *= FadeGain(fade_position_);
      if (++fade_position_ >= kFadeSamples) fade_ = Fade::Done;
    } else if (fade_ == Fade::Rising) {
      value *= 1.0f - FadeGain(fade_position_);
      if (++fade_position_ >= kFadeSamples) fade_ = Fade::None;
    } else if (fade_ == Fade::Done) {
      value = 0.0f;
    }
    sample = value;
    ++next_sample_;
  }
}

void Synthesiser::ProcessEvents(RecordSource& records, double horizon_cycles) {
  while (true) {
    const machine::ToneRecord* next = records.Peek();
    if (next != nullptr && static_cast<double>(next->end_cycles()) <= processed_cycles_) {
      // Over before the point reached: it arrived too late to sound at all.
      records.Pop();
      continue;
    }
    const double next_start =
        next != nullptr ? std::max(static_cast<double>(next->start_cycles), processed_cycles_)
                        : kNever;
    const double current_end = have_current_ ? current_end_cycles_ : kNever;
    const double edge = sounding_ ? next_edge_cycles_ : kNever;
    const double boundary = std::min(next_start, current_end);
    const double event = std::min(edge, boundary);
    if (event >= horizon_cycles) break;
    processed_cycles_ = event;
    // On a tie the edge goes first: a note ending on an edge flips and then steps to 0, and a note
    // starting there gets a whole half period at its own pitch.
    if (edge <= boundary) {
      StepAt(-2 * event_level_, edge);
      event_level_ = -event_level_;
      next_edge_cycles_ += half_period_cycles_;
    } else if (next_start <= current_end) {
      const machine::ToneRecord record = *next;
      records.Pop();
      Begin(record, next_start);
    } else {
      // The queue ran dry: silence until a record comes.
      if (sounding_) StepAt(-event_level_, current_end);
      event_level_ = 0;
      sounding_ = false;
      have_current_ = false;
    }
  }
  // The timeline counts as settled up to the horizon even where nothing happened, so a record
  // found later begins there at the earliest.
  processed_cycles_ = std::max(processed_cycles_, horizon_cycles);
}

void Synthesiser::Begin(const machine::ToneRecord& record, double at_cycles) {
  have_current_ = true;
  current_end_cycles_ = static_cast<double>(record.end_cycles());
  if (record.pitch_hz <= 0) {
    if (sounding_) StepAt(-event_level_, at_cycles);
    event_level_ = 0;
    sounding_ = false;
    return;
  }
  const double half_period = static_cast<double>(machine::kTimerHz) / (2.0 * record.pitch_hz);
  if (sounding_) {
    // The half period in progress finishes at the new pitch.
    const double remaining = (next_edge_cycles_ - at_cycles) / half_period_cycles_;
    // With 250 of 1000 cycles left and a new half period of 2000, the edge comes 500 cycles on.
    // The level itself does not change here.
    next_edge_cycles_ = at_cycles + remaining * half_period;
  } else {
    StepAt(+1, at_cycles);
    event_level_ = 1;
    sounding_ = true;
    next_edge_cycles_ = at_cycles + half_period;
  }
  // Set last, because the scaling above divides by the old half period.
  half_period_cycles_ = half_period;
}

// Takes next_sample_ as the pass's first sample, so it holds only before RenderPass's loop
// advances that count.
void Synthesiser::StepAt(int delta, double at_cycles) {
  EmitStep(delta, static_cast<double>(next_sample_) +
                      (at_cycles - pass_origin_cycles_) / pass_cycles_per_sample_);
}

// An edge at 100.25 gives i0 = 100 and fraction 0.25: residuals go to samples 85 to 116 and the
// level turns at 101. An edge exactly on 100 gives i0 = 99 and fraction 1, turning at 100.
void Synthesiser::EmitStep(int delta, double at_sample) {
  // The ideal step turns at sample i0 + 1, the first at or after the edge.
  const double ceiling = std::ceil(at_sample);
  const auto i0 = static_cast<int64_t>(ceiling) - 1;
  std::array<float, StepTable::kWidth> residuals{};
  table_.Residuals(at_sample - (ceiling - 1.0), residuals);
  const float amplitude = static_cast<float>(delta) * kToneLevel;
  const int64_t first = i0 - StepTable::kHalfWidth + 1;
  for (std::size_t j = 0; j < residuals.size(); ++j) {
    const int64_t sample = first + static_cast<int64_t>(j);
    // Samples already out are gone; only a late record or a seek reaches back that far.
    if (sample < next_sample_) continue;
    residual_[static_cast<std::size_t>(sample & kRingMask)] += amplitude * residuals[j];
  }
  // Unlike a residual, a late level change cannot be skipped, or output_level_ would stay wrong
  // from then on; it moves to the next sample.
  level_delta_[static_cast<std::size_t>(std::max(i0 + 1, next_sample_) & kRingMask)] += delta;
  ringing_until_sample_ = std::max(ringing_until_sample_, i0 + StepTable::kHalfWidth + 1);
}

void Synthesiser::FadeOut() {
  if (fade_ == Fade::None) {
    fade_ = Fade::Fading;
    fade_position_ = 0;
  } else if (fade_ == Fade::Rising) {
    // Turned back within a fade-in: falling from the gain reached.
    fade_ = Fade::Fading;
    // 1 - FadeGain(p) equals FadeGain(kFadeSamples - 2 - p), so the fall starts at the gain the
    // rise would have used next: position 100 becomes 138. Position 239 would give -1, hence the
    // floor.
    fade_position_ = std::max(0, kFadeSamples - 2 - fade_position_);
  }
}

void Synthesiser::FadeIn() {
  if (fade_ == Fade::Done) {
    fade_ = Fade::Rising;
    fade_position_ = 0;
  } else if (fade_ == Fade::Fading) {
    fade_ = Fade::Rising;
    fade_position_ = std::max(0, kFadeSamples - 2 - fade_position_);
  }
}

void Synthesiser::Restart(double cycles) {
  // Faded out, nothing of the old wave is heard: it goes at once.
  residual_.fill(0.0f);
  level_delta_.fill(0);
  output_level_ = 0;
  ringing_until_sample_ = next_sample_;
  have_current_ = false;
  sounding_ = false;
  event_level_ = 0;
  processed_cycles_ = cycles;
  fade_ = Fade::None;
  fade_position_ = 0;
}

void Synthesiser::Seek(double cycles) {
  if (!Idle()) {
    // Pending edges past the samples already out go too, so the step to 0 starts from
    // output_level_, the level last put out, and not from event_level_, which runs ahead.
    residual_.fill(0.0f);
    level_delta_.fill(0);
    if (output_level_ != 0) EmitStep(-output_level_, static_cast<double>(next_sample_));
  }
  have_current_ = false;
  sounding_ = false;
  event_level_ = 0;
  processed_cycles_ = cycles;
}

}  // namespace platform::sound
