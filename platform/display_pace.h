#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// How fast every display changes: at most 60 frames a second, blinking cells (attribute bit 7)
// two cycles a second, near the hardware's rate.
inline constexpr std::chrono::nanoseconds kFramePeriod{1'000'000'000 / 60};
inline constexpr int64_t kBlinkCycleMs = 500;

// For people sensitive to flashing light: every display puts each frame to the calm rule
// (platform/calm.h), which holds back large transitions so that at most three come in a
// second, and blinks once every two seconds.
enum class Calm : uint8_t { Off, On };
inline constexpr int64_t kCalmBlinkCycleMs = 2'000;

// Blinking cells show their character in one phase and only their background in the other.
enum class BlinkPhase : uint8_t { Shown, Hidden };

constexpr BlinkPhase BlinkPhaseAt(int64_t elapsed_ms, int64_t cycle_ms = kBlinkCycleMs) {
  int64_t into_cycle_ms = elapsed_ms % cycle_ms;
  if (into_cycle_ms < 0) into_cycle_ms += cycle_ms;
  return into_cycle_ms < cycle_ms / 2 ? BlinkPhase::Shown : BlinkPhase::Hidden;
}

}  // namespace platform
