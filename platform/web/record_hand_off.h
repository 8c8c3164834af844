#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "machine/tone_player.h"

namespace platform::web {

// Passes every record the player queues to the page, which posts them to the audio worklet at
// its next turn. The worklet renders them on the same timeline as the native sound does, a
// fixed latency behind the clock; nothing here waits for it.
class RecordHandOff final : public machine::ToneListener {
 public:
  void OnPlay(int64_t, std::string_view) override {}
  void OnRecord(const machine::ToneRecord& record) override;
  // The player jumped to `to_cycles`: the worklet drops what it holds unheard and starts afresh
  // there with `sounding` (the records that sound at that instant or begin after it), as the
  // native sound does (RecordFeed::Jump).
  void Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding);

  uint64_t records_handed() const { return records_handed_; }

 private:
  uint64_t records_handed_ = 0;
};

}  // namespace platform::web
