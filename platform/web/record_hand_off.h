#pragma once

#include <cstdint>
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

  uint64_t records_handed() const { return records_handed_; }

 private:
  uint64_t records_handed_ = 0;
};

}  // namespace platform::web
