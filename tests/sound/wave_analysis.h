#pragma once

// Reading a rendered wave back the way a listener would: where it sounds, where it turns, how
// fast it swings. Edges are found by thresholds at half the tone's level, so that neither the
// ringing of a band-limited edge nor the silence around a note can pass for an edge.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sound_test {

enum class EdgeKind { Onset, Offset, Rise, Fall };

struct Edge {
  double position = 0.0;  // in samples, interpolated between them
  EdgeKind kind = EdgeKind::Onset;
};

// Where the line through samples i and i + 1 crosses `level`.
inline double CrossingBetween(std::span<const float> wave, std::size_t i, double level) {
  const double a = wave[i];
  const double b = wave[i + 1];
  return static_cast<double>(i) + (level - a) / (b - a);
}

// Onsets and offsets (silence to sound and back) cross half the level; a rise or fall between
// the two levels crosses 0. A wave that dwells under half the level for fewer than
// `kSilenceSamples` is in the middle of a rise or fall, not silent.
inline std::vector<Edge> FindEdges(std::span<const float> wave, float level) {
  constexpr std::size_t kSilenceSamples = 6;
  const double half = 0.5 * level;
  enum class Side { Quiet, High, Low };
  auto side_of = [&](float x) {
    return x > half ? Side::High : (x < -half ? Side::Low : Side::Quiet);
  };
  std::vector<Edge> edges;
  Side last = Side::Quiet;  // the last side held for long enough
  std::size_t last_loud_end = 0;
  std::size_t i = 0;
  while (i < wave.size()) {
    const Side side = side_of(wave[i]);
    if (side == Side::Quiet) {
      // How long does it stay quiet?
      std::size_t j = i;
      while (j < wave.size() && side_of(wave[j]) == Side::Quiet) ++j;
      if (last != Side::Quiet && (j - i >= kSilenceSamples || j == wave.size())) {
        const double threshold = last == Side::High ? half : -half;
        edges.push_back({CrossingBetween(wave, last_loud_end, threshold), EdgeKind::Offset});
        last = Side::Quiet;
      }
      i = j;
      continue;
    }
    if (last == Side::Quiet && i > 0) {
      edges.push_back(
          {CrossingBetween(wave, i - 1, side == Side::High ? half : -half), EdgeKind::Onset});
    } else if (side != last) {
      // Find the zero crossing between the last loud sample and this one.
      std::size_t k = last_loud_end;
      while ((wave[k] > 0.0f) == (wave[k + 1] > 0.0f)) ++k;
      edges.push_back(
          {CrossingBetween(wave, k, 0.0), side == Side::High ? EdgeKind::Rise : EdgeKind::Fall});
    }
    last = side;
    last_loud_end = i;
    ++i;
  }
  return edges;
}

// The edges from `from` to `to` (sample positions).
inline std::vector<Edge> EdgesBetween(const std::vector<Edge>& edges, double from, double to) {
  std::vector<Edge> out;
  for (const Edge& edge : edges) {
    if (edge.position >= from && edge.position < to) out.push_back(edge);
  }
  return out;
}

// The mean spacing of consecutive edges: half a period.
inline double MeanSpacing(const std::vector<Edge>& edges) {
  return (edges.back().position - edges.front().position) / static_cast<double>(edges.size() - 1);
}

// Where, between the last edge of a note of half period h_old and the first edge of the next
// note (half period h_new), the pitch changed, if the half-cycle in progress finished at the new
// pitch: e_next - e_last = (b - e_last) (1 - h_new / h_old) + h_new.
inline double PitchChangeBetween(double e_last, double e_next, double h_old, double h_new) {
  return e_last + (e_next - e_last - h_new) / (1.0 - h_new / h_old);
}

}  // namespace sound_test
