#pragma once

// Small models of the show's rules, written from the rules themselves, that the tests hold the
// show's code against.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "machine/text_screen.h"

namespace core_test {

// The show's generator: the state after each draw, and a draw scaled by k and rounded down.
class ReferenceDraws {
 public:
  static constexpr uint64_t kModulus = uint64_t{1} << 24;

  uint32_t NextSeed() {
    seed_ = static_cast<uint32_t>((uint64_t{seed_} * 16'598'013 + 12'820'163) % kModulus);
    ++draws_;
    return seed_;
  }
  int Below(int k) {
    return static_cast<int>(uint64_t{NextSeed()} * static_cast<uint64_t>(k) / kModulus);
  }

  uint32_t seed() const { return seed_; }
  void set_seed(uint32_t seed) { seed_ = seed; }
  uint64_t draws() const { return draws_; }

 private:
  uint32_t seed_ = 327'680;
  uint64_t draws_ = 0;
};

// The 4,000 attribute bytes, row after row.
using Attributes = std::array<int, machine::kScreenRows * machine::kScreenColumns>;

inline int Cell(int row, int column) {
  return (row - 1) * machine::kScreenColumns + column - 1;
}

inline Attributes AttributesOf(std::span<const uint8_t, machine::kCellBytes> cells) {
  Attributes attributes{};
  for (std::size_t i = 0; i < attributes.size(); ++i) attributes[i] = cells[2 * i + 1];
  return attributes;
}

}  // namespace core_test
