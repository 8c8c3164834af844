#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/spsc_ring.h"

namespace {

// Two words that must arrive together: a torn or stale slot breaks the check word.
struct Numbered {
  uint64_t sequence = 0;
  uint64_t check = 0;
};
constexpr uint64_t CheckOf(uint64_t sequence) {
  return ~sequence * 0x9E37'79B9'7F4A'7C15u;
}

TEST(SpscRingThreads, AProducerAndAConsumerMoveALongSequenceIntact) {
  // A small ring, so that both ends keep meeting: the producer finds it full and the consumer
  // finds it empty many times over (tens of thousands of each in a run of a million).
  constexpr uint64_t kCount = 1'000'000;
  platform::SpscRing<Numbered, 16> ring;
  std::atomic<bool> producer_done = false;
  uint64_t refused = 0;

  std::thread producer([&] {
    for (uint64_t sequence = 0; sequence < kCount; ++sequence) {
      while (!ring.Push({.sequence = sequence, .check = CheckOf(sequence)})) {
        ++refused;
        std::this_thread::yield();
      }
    }
    producer_done.store(true, std::memory_order_release);
  });

  // Every value taken is compared with the one that should come next: a value lost, repeated,
  // reordered or torn counts as wrong. Taking stops when the producer is done and the ring is
  // empty, so a ring that loses values fails instead of hanging.
  uint64_t taken = 0;
  uint64_t wrong = 0;
  uint64_t first_wrong = kCount;
  uint64_t empty = 0;
  while (taken < kCount) {
    const Numbered* oldest = ring.Peek();
    if (oldest == nullptr) {
      if (producer_done.load(std::memory_order_acquire) && ring.Size() == 0) break;
      ++empty;
      std::this_thread::yield();
      continue;
    }
    const Numbered peeked = *oldest;
    const std::optional<Numbered> value = ring.Pop();
    // Only this thread takes, so what was peeked is what comes out.
    if (!value || value->sequence != taken || value->check != CheckOf(taken) ||
        peeked.sequence != taken) {
      if (wrong++ == 0) first_wrong = taken;
    }
    ++taken;
  }
  producer.join();

  EXPECT_EQ(wrong, 0u) << "first wrong value at " << first_wrong;
  EXPECT_EQ(taken, kCount);
  EXPECT_EQ(ring.Size(), 0u);
  EXPECT_EQ(ring.Pop(), std::nullopt);
  std::printf("refused %llu pushes, found the ring empty %llu times\n",
              static_cast<unsigned long long>(refused), static_cast<unsigned long long>(empty));
}

}  // namespace
