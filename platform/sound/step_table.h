#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace platform::sound {

// The difference between a band-limited unit step and the ideal one, tabulated for an edge at
// any fraction of a sample. The band-limited step is the running integral of a Blackman-Harris
// windowed sinc that cuts off at 0.45 of the sample rate (21.6 kHz at 48 kHz); the window keeps
// everything at and above the sample rate, where a square wave's aliases under 5 kHz come from,
// more than 90 dB down. Adding the residual of each edge to a hard-stepped square wave removes
// the harmonics that would fold back.
class StepTable {
 public:
  // Samples on each side of an edge that its ringing reaches: 0.33 ms at 48 kHz.
  static constexpr int kHalfWidth = 16;
  static constexpr int kWidth = 2 * kHalfWidth;
  // Fractions of a sample tabulated; the residual is interpolated linearly between them.
  static constexpr int kPhases = 256;

  StepTable();

  // The residuals for an edge at `fraction` (0 to 1) past sample i0, for the samples
  // i0 - kHalfWidth + 1 ... i0 + kHalfWidth; the ideal step turns to 1 at sample i0 + 1.
  void Residuals(double fraction, std::span<float, kWidth> out) const;

 private:
  std::array<std::array<float, kWidth>, kPhases + 1> rows_{};
};

}  // namespace platform::sound
