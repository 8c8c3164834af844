#pragma once

#include <cstdint>

namespace show {

// The show's one random generator: a 24-bit linear congruential generator that nothing
// reseeds, so every run draws the same sequence from program start.
class RandomSource {
 public:
  static constexpr uint32_t kStartSeed = 327'680;
  static constexpr uint32_t kModulusMask = (1u << 24) - 1;

  // A value in [0, 1 - 2^-24], a whole multiple of 2^-24 and so exact in single precision.
  float NextRandom() {
    Step();
    return static_cast<float>(randomSeed) / 16'777'216.0f;
  }

  // floor(NextRandom() * k) for a whole k below 2^12. The product of a 24-bit state and k is
  // exact in any real arithmetic the show uses, so the shift gives the same value.
  int32_t DrawBelow(int32_t k) {
    Step();
    return static_cast<int32_t>((static_cast<uint64_t>(randomSeed) * static_cast<uint64_t>(k)) >>
                                24);
  }

  // How many values have been drawn since program start.
  uint64_t draws() const { return draws_; }

  // The source as it stood after `draws` draws had left it at `seed`: a run taken up midway.
  static RandomSource Resumed(uint32_t seed, uint64_t draws) {
    RandomSource source;
    source.randomSeed = seed & kModulusMask;
    source.draws_ = draws;
    return source;
  }

  uint32_t randomSeed = kStartSeed;

 private:
  void Step() {
    randomSeed = (randomSeed * 16'598'013u + 12'820'163u) & kModulusMask;
    ++draws_;
  }
  uint64_t draws_ = 0;
};

}  // namespace show
