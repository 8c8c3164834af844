#include "platform/web/record_hand_off.h"

#include "platform/web/page_host.h"

namespace platform::web {

void RecordHandOff::OnRecord(const machine::ToneRecord& record) {
  web_host_record(static_cast<double>(record.start_cycles), record.pitch_hz, record.duration_ticks,
                  static_cast<int32_t>(record.kind));
  ++records_handed_;
}

}  // namespace platform::web
