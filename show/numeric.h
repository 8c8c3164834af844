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

// The integer part: rounds toward minus infinity and stays a real.
inline double IntegerPart(double value) {
  return std::floor(value);
}

}  // namespace show
