#include "platform/sound/step_table.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace platform::sound {
namespace {

constexpr double kCutoff = 0.45;  // of the sample rate

// The windowed sinc at x samples from the edge.
double Kernel(double x) {
  constexpr double kPi = std::numbers::pi;
  constexpr double kW = StepTable::kHalfWidth;
  const double arg = 2.0 * kPi * kCutoff * x;
  const double sinc = x == 0.0 ? 2.0 * kCutoff : 2.0 * kCutoff * std::sin(arg) / arg;
  const double u = kPi * x / kW;
  const double window =
      0.35875 + 0.48829 * std::cos(u) + 0.14128 * std::cos(2.0 * u) + 0.01168 * std::cos(3.0 * u);
  return sinc * window;
}

}  // namespace

StepTable::StepTable() {
  // The step on a grid of kPhases points a sample, from -kHalfWidth to +kHalfWidth: a trapezoid
  // integral of the kernel, scaled so that the step ends at exactly 1.
  constexpr int kPoints = kWidth * kPhases;
  std::vector<double> step(kPoints + 1, 0.0);
  double previous = Kernel(-kHalfWidth);
  for (int m = 1; m <= kPoints; ++m) {
    const double value = Kernel(-kHalfWidth + static_cast<double>(m) / kPhases);
    step[static_cast<std::size_t>(m)] =
        step[static_cast<std::size_t>(m - 1)] + (previous + value) / (2.0 * kPhases);
    previous = value;
  }
  const double total = step.back();
  for (double& value : step) value /= total;

  // Row p is an edge p / kPhases past sample i0; column j is sample i0 - kHalfWidth + 1 + j,
  // which lies j - kHalfWidth + 1 - p / kPhases samples from the edge: grid point
  // (j + 1) * kPhases - p.
  for (int p = 0; p <= kPhases; ++p) {
    for (int j = 0; j < kWidth; ++j) {
      const double ideal = j >= kHalfWidth ? 1.0 : 0.0;
      const double band_limited = step[static_cast<std::size_t>((j + 1) * kPhases - p)];
      rows_[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)] =
          static_cast<float>(band_limited - ideal);
    }
  }
}

void StepTable::Residuals(double fraction, std::span<float, kWidth> out) const {
  const double position = std::clamp(fraction, 0.0, 1.0) * kPhases;
  const int row = std::min(static_cast<int>(position), kPhases - 1);
  const auto between = static_cast<float>(position - row);
  const auto& low = rows_[static_cast<std::size_t>(row)];
  const auto& high = rows_[static_cast<std::size_t>(row + 1)];
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = low[j] + between * (high[j] - low[j]);
}

}  // namespace platform::sound
