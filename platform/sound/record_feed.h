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

// What the feed's ring carries: a record, and which of the timeline's runs it belongs to. The
// count goes up at each jump of the timeline; a record of an earlier one never sounds.
struct FeedEntry {
  machine::ToneRecord record;
  uint32_t timeline = 0;
};

// Carries every record the player queues from the show thread to the sound callback. The show
// never waits on it: a full ring drops the record and counts it. The ring holds the records the
// callback has not begun yet: at most the player's 38 waiting records plus the ones queued in the
// renderer's latency of about 55 ms (at least a tick of 1.7 ms each, so about 32), some 70 in
// all. 1,024 slots leave room for a callback stalled for over ten seconds of music.
class RecordFeed : public machine::ToneListener {
 public:
  static constexpr std::size_t kCapacity = 1'024;
  using Ring = SpscRing<FeedEntry, kCapacity>;

  void OnPlay(int64_t now_cycles, std::string_view music) override;
  void OnRecord(const machine::ToneRecord& record) override;
  // Show thread: the timeline jumped to `to_cycles`. What the ring holds is dropped unheard;
  // `sounding` (the records that sound at that instant or begin after it) go out first.
  void Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding);

  // The callback's end of the ring.
  Ring& ring() { return ring_; }
  // The callback's view of the jumps: the run of the timeline that sounds, and where the last
  // jump went.
  uint32_t timeline() const { return timeline_.load(std::memory_order_acquire); }
  int64_t jumped_to_cycles() const { return jumped_to_cycles_.load(std::memory_order_relaxed); }
  // Records that found the ring full; readable from any thread.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  Ring ring_;
  std::atomic<uint64_t> dropped_ = 0;
  // Where the last jump went is stored before the count that announces it.
  std::atomic<int64_t> jumped_to_cycles_ = 0;
  std::atomic<uint32_t> timeline_ = 0;
  uint32_t producer_timeline_ = 0;  // show thread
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
