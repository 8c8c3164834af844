#include "platform/sound/live_renderer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace platform::sound {
namespace {

// The error is averaged over about 16 buffers (a third of a second) so that a device that pulls
// in bursts does not wobble the rate.
constexpr double kSmoothing = 1.0 / 16.0;
// A distance of 4 s x the correction is steered out: 10 ms runs 0.25 % fast until it is gone.
// With the averaging this settles without overshoot, and a device that runs 0.1 % fast settles
// 4 ms off.
constexpr double kCorrectionCycles = 4.0 * static_cast<double>(machine::kTimerHz);

void StoreMax(std::atomic<int64_t>& slot, int64_t value) {
  if (value > slot.load(std::memory_order_relaxed)) slot.store(value, std::memory_order_relaxed);
}

}  // namespace

double LiveRenderer::PlaceBuffer(double target_cycles) noexcept {
  const machine::ToneRecord* next = source_.Peek();
  const bool nothing_due =
      next == nullptr || static_cast<double>(next->start_cycles) >= target_cycles;
  const double error = target_cycles - position_cycles_;
  if (!anchored_ || (synth_.Idle() && nothing_due)) {
    // Silence: moving costs nothing.
    anchored_ = true;
    position_cycles_ = target_cycles;
    smoothed_error_cycles_ = 0.0;
    synth_.Seek(target_cycles);
  } else if (error > static_cast<double>(kResyncCycles) ||
             error < -static_cast<double>(kLatencyCycles)) {
    // Far behind after a stall, or ahead of the timeline's now, where the music is not known
    // yet (a device refilling a deep buffer in one burst): jump back onto the timeline.
    resyncs_.fetch_add(1, std::memory_order_relaxed);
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
  if (!silenced_) {
    silenced_ = true;
    synth_.FadeOut();
  }
  // The fade runs on the timeline like any sound, in short pieces so that the position stops
  // where it ends.
  constexpr std::size_t kPiece = 16;
  std::size_t done = 0;
  while (!synth_.FadedOut() && done < out.size()) {
    const std::size_t count = std::min(kPiece, out.size() - done);
    synth_.Render(out.subspan(done, count), source_, position_cycles_, kCyclesPerSample);
    position_cycles_ += kCyclesPerSample * static_cast<double>(count);
    done += count;
  }
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(done), out.end(), 0.0f);
}

void LiveRenderer::Render(std::span<float> out) noexcept {
  const auto started = std::chrono::steady_clock::now();
  if (!stopping_ && stop_requested_.load(std::memory_order_acquire)) {
    stopping_ = true;
    while (source_.ring().Pop()) {
    }
    synth_.FadeOut();
  }
  const double target_cycles = static_cast<double>(timeline_.TimelineNowCycles() - kLatencyCycles);
  bool silent = false;
  if (!stopping_) {
    if (const uint32_t timeline = feed_.timeline(); timeline != source_.timeline) {
      source_.timeline = timeline;
      jump_pending_ = true;
      resume_at_cycles_ = static_cast<double>(feed_.jumped_to_cycles());
    }
    silent = timeline_.TimelineHeld() ||
             (jump_pending_ && (target_cycles < resume_at_cycles_ || !synth_.FadedOut()));
    if (!silent && jump_pending_) {
      jump_pending_ = false;
      silenced_ = false;
      anchored_ = true;
      position_cycles_ = target_cycles;
      smoothed_error_cycles_ = 0.0;
      synth_.Restart(target_cycles);
    } else if (!silent && silenced_) {
      silenced_ = false;
      synth_.FadeIn();
    }
  }
  if (silent) {
    RenderSilence(out);
  } else {
    const double cycles_per_sample = PlaceBuffer(target_cycles);
    synth_.Render(out, source_, position_cycles_, cycles_per_sample);
    position_cycles_ += cycles_per_sample * static_cast<double>(out.size());
    if (synth_.FadedOut()) faded_out_.store(true, std::memory_order_release);
  }

  buffers_rendered_.fetch_add(1, std::memory_order_relaxed);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  StoreMax(longest_render_ns_,
           std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

LiveStats LiveRenderer::stats() const noexcept {
  return {.buffers_rendered = buffers_rendered_.load(std::memory_order_relaxed),
          .longest_render_ns = longest_render_ns_.load(std::memory_order_relaxed),
          .resyncs = resyncs_.load(std::memory_order_relaxed),
          .largest_error_cycles = largest_error_cycles_.load(std::memory_order_relaxed),
          .rate_correction_ppm = rate_correction_ppm_.load(std::memory_order_relaxed)};
}

}  // namespace platform::sound
