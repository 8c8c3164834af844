#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "machine/tone_player.h"
#include "platform/spsc_ring.h"

namespace platform::sound {

// Carries every record the player queues from the show thread to the sound callback. The show
// never waits on it: a full ring drops the record and counts it. The ring holds the records the
// callback has not begun yet: at most the player's 38 waiting records plus the ones queued in the
// renderer's latency of about 55 ms (at least a tick of 1.7 ms each, so about 32), some 70 in
// all. 1,024 slots leave room for a callback stalled for over ten seconds of music.
class RecordFeed : public machine::ToneListener {
 public:
  static constexpr std::size_t kCapacity = 1'024;
  using Ring = SpscRing<machine::ToneRecord, kCapacity>;

  void OnPlay(int64_t now_cycles, std::string_view music) override;
  void OnRecord(const machine::ToneRecord& record) override;

  // The callback's end of the ring.
  Ring& ring() { return ring_; }
  // Records that found the ring full; readable from any thread.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  Ring ring_;
  std::atomic<uint64_t> dropped_ = 0;
};

// Every record of the run, in the order queued, for the recording.
class RecordLog : public machine::ToneListener {
 public:
  void OnPlay(int64_t now_cycles, std::string_view music) override;
  void OnRecord(const machine::ToneRecord& record) override;

  std::span<const machine::ToneRecord> records() const { return records_; }

 private:
  std::vector<machine::ToneRecord> records_;
};

}  // namespace platform::sound
