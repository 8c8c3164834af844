/*
 * Stamps each record with the current run's number for the callback's ring; a separate log simply
 * appends them.
 */
#include "platform/sound/record_feed.h"

namespace platform::sound {

void RecordFeed::OnPlay(int64_t /*now_cycles*/, std::string_view /*music*/) {}

void RecordFeed::OnRecord(const machine::ToneRecord& record) {
  if (!ring_.Push({record, producer_timeline_})) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void RecordFeed::Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding) {
  jumped_to_cycles_.store(to_cycles, std::memory_order_relaxed);
  // Pairs with the acquire in timeline(): whoever reads the new count sees the target too.
  timeline_.store(++producer_timeline_, std::memory_order_release);
  // After the increment, so these carry the new run's number.
  for (const machine::ToneRecord& record : sounding) OnRecord(record);
}

void RecordLog::OnPlay(int64_t /*now_cycles*/, std::string_view /*music*/) {}

void RecordLog::OnRecord(const machine::ToneRecord& record) {
  records_.push_back(record);
}

}  // namespace platform::sound
