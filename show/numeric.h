#pragma once

#include <cmath>
#include <cstdint>

namespace show {

// The show's integers are 16-bit; its reals are single precision, computed in double where a
// difference between two clock readings or a product must not lose bits.

// Storing a real into an integer rounds to nearest, ties to even.
inline int16_t ToInteger(double value) {
  return static_cast<int16_t>(std::nearbyint(value));
}

// The integer part of a scaled random draw, floor(r * k), is RandomSource::DrawBelow(k): exact
// in integers, since the 24-bit state times a small k never loses a bit.

}  // namespace show
