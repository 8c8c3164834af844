#include "platform/spsc_ring.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

namespace {

using Ring = platform::SpscRing<int, 8>;

std::vector<int> Drain(Ring& ring) {
  std::vector<int> out;
  while (const std::optional<int> value = ring.Pop()) out.push_back(*value);
  return out;
}

TEST(SpscRing, AnEmptyRingHasNothingToGive) {
  Ring ring;
  EXPECT_EQ(ring.Size(), 0u);
  EXPECT_EQ(ring.Peek(), nullptr);
  EXPECT_EQ(ring.Pop(), std::nullopt);
  // Still empty, and still usable, after asking.
  EXPECT_TRUE(ring.Push(5));
  EXPECT_EQ(Drain(ring), std::vector<int>{5});
  EXPECT_EQ(ring.Pop(), std::nullopt);
}

TEST(SpscRing, GivesBackInTheOrderPushedAndPeekTakesNothing) {
  Ring ring;
  for (const int value : {30, 10, 20}) ASSERT_TRUE(ring.Push(value));
  EXPECT_EQ(ring.Size(), 3u);
  ASSERT_NE(ring.Peek(), nullptr);
  EXPECT_EQ(*ring.Peek(), 30);
  EXPECT_EQ(*ring.Peek(), 30);
  EXPECT_EQ(ring.Size(), 3u);
  EXPECT_EQ(ring.Pop(), 30);
  EXPECT_EQ(*ring.Peek(), 10);
  EXPECT_EQ(Drain(ring), (std::vector<int>{10, 20}));
}

TEST(SpscRing, AFullRingRefusesAndKeepsWhatItHad) {
  Ring ring;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(ring.Push(100 + i)) << i;
  EXPECT_EQ(ring.Size(), 8u);
  EXPECT_FALSE(ring.Push(999));
  EXPECT_FALSE(ring.Push(998));
  EXPECT_EQ(ring.Size(), 8u);
  EXPECT_EQ(*ring.Peek(), 100);
  // One taken makes room for exactly one.
  EXPECT_EQ(ring.Pop(), 100);
  EXPECT_TRUE(ring.Push(108));
  EXPECT_FALSE(ring.Push(997));
  EXPECT_EQ(Drain(ring), (std::vector<int>{101, 102, 103, 104, 105, 106, 107, 108}));
}

TEST(SpscRing, IndicesRunPastTheCapacityManyTimes) {
  Ring ring;
  int next_in = 0;
  int next_out = 0;
  // Fill levels from one to full, and one left behind on odd laps, put the two ends at every
  // slot against each other; the ends pass the capacity about 500 times.
  for (int lap = 0; lap < 1'000; ++lap) {
    const std::size_t level = static_cast<std::size_t>(lap % 8 + 1);
    while (ring.Size() < level) ASSERT_TRUE(ring.Push(next_in++)) << lap;
    ASSERT_EQ(ring.Size(), level) << lap;
    if (level == 8) {
      ASSERT_FALSE(ring.Push(-1)) << lap;
    }
    const std::size_t keep = lap % 2 == 1 ? 1 : 0;
    while (ring.Size() > keep) {
      ASSERT_NE(ring.Peek(), nullptr) << lap;
      ASSERT_EQ(*ring.Peek(), next_out) << lap;
      ASSERT_EQ(ring.Pop(), next_out++) << lap;
    }
  }
  EXPECT_EQ(Drain(ring).size(), static_cast<std::size_t>(next_in - next_out));
  EXPECT_EQ(ring.Size(), 0u);
}

}  // namespace
