#include "platform/sound/record_feed.h"

namespace platform::sound {

void RecordFeed::OnPlay(int64_t /*now_cycles*/, std::string_view /*music*/) {}

void RecordFeed::OnRecord(const machine::ToneRecord& record) {
  if (!ring_.Push(record)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void RecordLog::OnPlay(int64_t /*now_cycles*/, std::string_view /*music*/) {}

void RecordLog::OnRecord(const machine::ToneRecord& record) {
  records_.push_back(record);
}

}  // namespace platform::sound
