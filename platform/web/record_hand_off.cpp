/*
 * Forwards the player's tone records and jumps to the page as plain numbers, in call order.
 */
#include "platform/web/record_hand_off.h"

#include "platform/web/page_host.h"

namespace platform::web {

void RecordHandOff::OnRecord(const machine::ToneRecord& record) {
  web_host_record(static_cast<double>(record.start_cycles), record.pitch_hz, record.duration_ticks,
                  static_cast<int32_t>(record.kind));
  ++records_handed_;
}

void RecordHandOff::Jump(int64_t to_cycles, std::span<const machine::ToneRecord> sounding) {
  web_host_jump(static_cast<double>(to_cycles));
  // Going through OnRecord counts these records in records_handed_ too, after the jump is
  // announced.
  for (const machine::ToneRecord& record : sounding) OnRecord(record);
}

}  // namespace platform::web
