#include "platform/sound/live_renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace platform::sound {
namespace {

// The error is averaged over about 16 buffers (a third of a second) so that a device that pulls
// in bursts does not wobble the rate.
constexpr double kSmoothing = 1.0 / 16.0;
// A distance of 4 s x the correction is steered out: 10 ms runs 0.25 % fast until it is gone.
// With the averaging this settles without overshoot, and a device that runs 0.1 % fast settles
// 4 ms off.
constexpr double kCorrectionCycles = 4.0 * static_cast<double>(machine::kTimerHz);
// More than a callback comes early or late (1.6 ms at most through PulseAudio), less than the
// whole buffer by which a device that pulls in bursts runs ahead.
constexpr int64_t kJitterCycles = 5 * machine::kTimerHz / 1'000;

void StoreMax(std::atomic<int64_t>& slot, int64_t value) {
  if (value > slot.load(std::memory_order_relaxed)) slot.store(value, std::memory_order_relaxed);
}

// What the fade before a jump's target renders from.
class NoRecords final : public RecordSource {
 public:
  const machine::ToneRecord* Peek() override { return nullptr; }
  void Pop() override {}
};

}  // namespace

double LiveRenderer::OnTimeTarget(std::size_t frames) noexcept {
  const int64_t now_cycles = timeline_.TimelineNowCycles();
  const auto running_cycles = static_cast<double>(timeline_.RunningCycles());
  const double offset = running_cycles - device_cycles_;
  // One callback's timing is off by the device's jitter (a millisecond early or late through
  // PulseAudio), which would move the next note; averaged over the last buffers it is gone. An
  // offset past kJitterCycles is no jitter but a stall or a burst, and is taken at once.
  if (!timing_known_ || std::abs(offset - timing_offset_cycles_) > kJitterCycles) {
    timing_known_ = true;
    timing_offset_cycles_ = offset;
  } else {
    timing_offset_cycles_ += (offset - timing_offset_cycles_) * kSmoothing;
  }
  const double due_cycles = device_cycles_ + timing_offset_cycles_;
  device_cycles_ += kCyclesPerSample * static_cast<double>(frames);
  return static_cast<double>(now_cycles - kLatencyCycles) + (due_cycles - running_cycles);
}

double LiveRenderer::PlaceBuffer(double target_cycles, std::size_t frames) noexcept {
  const machine::ToneRecord* next = source_.Peek();
  const double error = target_cycles - position_cycles_;
  // Nothing sounds and nothing begins before this buffer, wherever between the two it starts.
  const bool silent =
      synth_.Idle() && (next == nullptr || static_cast<double>(next->start_cycles) >=
                                               std::max(target_cycles, position_cycles_));
  const double buffer_cycles = kCyclesPerSample * static_cast<double>(frames);
  // With music playing the steering takes up to its limits; past them the renderer has fallen
  // far behind (a stall) or would start past the timeline's now, where the music is not known
  // yet (a device refilling a deep buffer in one burst).
  const bool far_off =
      error > static_cast<double>(kResyncCycles) || error < -static_cast<double>(kLatencyCycles);
  if (anchored_ && !silent && error - smoothed_error_cycles_ > buffer_cycles) {
    underruns_.fetch_add(1, std::memory_order_relaxed);
  }
  if (!anchored_ || silent || far_off) {
    // The first buffer, silence (which hides the move: the target is already averaged), or
    // far off: onto the timeline. With music playing the jump counts.
    if (anchored_ && !silent) resyncs_.fetch_add(1, std::memory_order_relaxed);
    anchored_ = true;
    position_cycles_ = target_cycles;
    smoothed_error_cycles_ = 0.0;
    synth_.Seek(target_cycles);
  } else {
    StoreMax(largest_error_cycles_, static_cast<int64_t>(std::abs(error)));
    smoothed_error_cycles_ += (error - smoothed_error_cycles_) * kSmoothing;
  }
  const double correction = std::clamp(smoothed_error_cycles_ / kCorrectionCycles,
                                       -kMaxRateCorrection, kMaxRateCorrection);
  rate_correction_ppm_.store(std::llround(correction * 1e6), std::memory_order_relaxed);
  return kCyclesPerSample * (1.0 + correction);
}

const machine::ToneRecord* LiveRenderer::RingSource::Peek() {
  while (const FeedEntry* entry = ring_.Peek()) {
    const auto age = static_cast<int32_t>(timeline - entry->timeline);
    if (age == 0) return &entry->record;
    // A run of the timeline not yet followed: its records wait.
    if (age < 0) return nullptr;
    ring_.Pop();
  }
  return nullptr;
}

void LiveRenderer::RenderSilence(std::span<float> out) noexcept {
  // The fade runs on the timeline like any sound, in short pieces so that the position stops
  // where it ends. Before a jump's target it takes no record: the new timeline's records lie
  // elsewhere on the timeline (behind the fade, for a jump back) and wait for the start there.
  constexpr std::size_t kPiece = 16;
  NoRecords none;
  RecordSource& records = gate_ == Gate::Jumped ? static_cast<RecordSource&>(none)
                                                : static_cast<RecordSource&>(source_);
  std::size_t done = 0;
  while (!synth_.FadedOut() && done < out.size()) {
    const std::size_t count = std::min(kPiece, out.size() - done);
    synth_.Render(out.subspan(done, count), records, position_cycles_, kCyclesPerSample);
    position_cycles_ += kCyclesPerSample * static_cast<double>(count);
    done += count;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0.0f);
  if (gate_ == Gate::Held) resume_at_cycles_ = position_cycles_;
}

void LiveRenderer::RenderComingBack(std::span<float> out, double target_cycles) noexcept {
  // Back exactly on the timeline. The steering goes on as it was: it follows the device's
  // drift, which no pause or jump changes.
  anchored_ = true;
  position_cycles_ = target_cycles;
  const double end_cycles = target_cycles + kCyclesPerSample * static_cast<double>(out.size());
  if (resume_at_cycles_ >= end_cycles) {
    std::fill(out.begin(), out.end(), 0.0f);
    position_cycles_ = end_cycles;
    return;
  }
  // The samples before the point of return are silence; from the first at or after it the
  // sound is back. A device that came so late that the point has gone by starts where it is.
  std::size_t silent = 0;
  double start_cycles = target_cycles;
  if (resume_at_cycles_ > target_cycles) {
    // (A millionth of a sample off a whole number is rounding, not a sample more.)
    silent = std::min(
        out.size(), static_cast<std::size_t>(
                        std::ceil((resume_at_cycles_ - target_cycles) / kCyclesPerSample - 1e-6)));
    start_cycles = resume_at_cycles_;
  }
  std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(silent), 0.0f);
  if (gate_ == Gate::Jumped) {
    synth_.Restart(start_cycles);
  } else {
    synth_.FadeIn();
  }
  gate_ = Gate::Open;
  const std::span<float> rest = out.subspan(silent);
  synth_.Render(rest, source_, start_cycles, kCyclesPerSample);
  position_cycles_ = start_cycles + kCyclesPerSample * static_cast<double>(rest.size());
}

void LiveRenderer::Render(std::span<float> out) noexcept {
  rendering_.store(true, std::memory_order_seq_cst);
  if (detached_.load(std::memory_order_seq_cst)) {
    std::fill(out.begin(), out.end(), 0.0f);
    rendering_.store(false, std::memory_order_release);
    return;
  }
  const auto started = std::chrono::steady_clock::now();
  if (!stopping_ && stop_requested_.load(std::memory_order_acquire)) {
    stopping_ = true;
    while (source_.ring().Pop()) {
    }
    synth_.FadeOut();
  }
  const double target_cycles = OnTimeTarget(out.size());
  const bool held = timeline_.TimelineHeld();
  if (!stopping_) {
    if (const uint32_t timeline = feed_.timeline(); timeline != source_.timeline) {
      source_.timeline = timeline;
      gate_ = Gate::Jumped;
      resume_at_cycles_ = static_cast<double>(feed_.jumped_to_cycles());
      synth_.FadeOut();
    } else if (held && gate_ == Gate::Open) {
      gate_ = Gate::Held;
      synth_.FadeOut();
    }
  }
  last_buffer_cycles_.store(std::llround(position_cycles_), std::memory_order_relaxed);
  if (!stopping_ && gate_ != Gate::Open && (held || !synth_.FadedOut())) {
    RenderSilence(out);
  } else if (!stopping_ && gate_ != Gate::Open) {
    RenderComingBack(out, target_cycles);
  } else {
    const double cycles_per_sample = PlaceBuffer(target_cycles, out.size());
    last_buffer_cycles_.store(std::llround(position_cycles_), std::memory_order_relaxed);
    synth_.Render(out, source_, position_cycles_, cycles_per_sample);
    position_cycles_ += cycles_per_sample * static_cast<double>(out.size());
    if (synth_.FadedOut()) faded_out_.store(true, std::memory_order_release);
  }

  buffers_rendered_.fetch_add(1, std::memory_order_relaxed);
  frames_rendered_.fetch_add(out.size(), std::memory_order_relaxed);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  StoreMax(longest_render_ns_,
           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  rendering_.store(false, std::memory_order_release);
}

void LiveRenderer::Detach() noexcept {
  detached_.store(true, std::memory_order_seq_cst);
  // Render stores its flag before it reads ours: if it missed the detach, it is still marked
  // as rendering here, and its last read of the timeline is over when the mark goes.
  while (rendering_.load(std::memory_order_seq_cst)) std::this_thread::yield();
}

LiveStats LiveRenderer::stats() const noexcept {
  return {.buffers_rendered = buffers_rendered_.load(std::memory_order_relaxed),
          .frames_rendered = frames_rendered_.load(std::memory_order_relaxed),
          .longest_render_ns = longest_render_ns_.load(std::memory_order_relaxed),
          .resyncs = resyncs_.load(std::memory_order_relaxed),
          .largest_error_cycles = largest_error_cycles_.load(std::memory_order_relaxed),
          .rate_correction_ppm = rate_correction_ppm_.load(std::memory_order_relaxed),
          .underruns = underruns_.load(std::memory_order_relaxed),
          .last_buffer_cycles = last_buffer_cycles_.load(std::memory_order_relaxed)};
}

}  // namespace platform::sound
