// Renders tone records with the native synthesiser, for comparison with the audio worklet's
// port of it (tests/web/run.mjs renders the same records with web/tone-synth.js).
//
//   render_reference log RATE_HZ BUFFERS OUT.f32  < TRACE
//   render_reference live BUFFERS STOP_AT JUMP_AT OUT.f32  < TRACE
//   render_reference player BUFFERS HOLD_AT HOLD_FOR JUMP_AT JUMP_TO OUT.f32  < TRACE
//
// "log" renders the trace's records buffer after buffer of 128 samples at RATE_HZ from
// timeline 0. "live" runs the live renderer at 48 kHz on a scripted timeline (scripted_timeline
// below, which run.mjs repeats): it runs 0.1 % fast, jitters, and jumps 400,000 cycles ahead at
// buffer JUMP_AT; each record is handed over 60 ms before it starts, and the show ends at
// buffer STOP_AT. "player" runs it through the player's pause and jump: the same timeline,
// held for HOLD_FOR buffers from buffer HOLD_AT (it stands, the device pulls on), and at buffer
// JUMP_AT jumped to JUMP_TO cycles, told to the feed with the records sounding there, as the
// player tells its sound (PlayerScript below, which run.mjs repeats too). OUT.f32
// is the samples, 32-bit floats in the machine's byte order.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/sound/live_renderer.h"
#include "platform/sound/record_feed.h"
#include "platform/sound/synthesiser.h"

namespace {

using machine::ToneRecord;
constexpr std::size_t kBufferSamples = 128;
constexpr int64_t kHandOverAheadCycles = 60 * machine::kTimerHz / 1'000;

std::vector<ToneRecord> ReadRecords(std::istream& in) {
  std::vector<ToneRecord> records;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("tone\t")) continue;
    std::istringstream fields(line.substr(5));
    ToneRecord record;
    fields >> record.start_cycles >> record.pitch_hz >> record.duration_ticks;
    record.kind = record.pitch_hz == 0 ? machine::RecordKind::Pause : machine::RecordKind::Note;
    records.push_back(record);
  }
  return records;
}

int64_t ScriptedTimeline(int64_t buffer, int64_t jump_at) {
  const int64_t drifting = buffer * 128 * machine::kTimerHz * 1'001 / (48'000 * 1'000);
  return drifting + (buffer % 7) * 300 + (buffer >= jump_at ? 400'000 : 0);
}

// The player's run of the timeline: the drifting, jittering timeline of the moving buffers
// only (held ones do not count), standing while held, and moved at the jump so that it is
// JUMP_TO there.
struct PlayerScript {
  long hold_at = 0;
  long hold_for = 0;
  long jump_at = 0;
  int64_t jump_to = 0;

  bool Held(long buffer) const { return buffer >= hold_at && buffer < hold_at + hold_for; }
  int64_t Moving(long buffer) const {
    const int64_t moving = buffer - std::clamp(buffer - hold_at, 0L, hold_for);
    return moving * 128 * machine::kTimerHz * 1'001 / (48'000 * 1'000) + (moving % 7) * 300;
  }
  int64_t Now(long buffer) const {
    return Moving(buffer) + (buffer >= jump_at ? jump_to - Moving(jump_at) : 0);
  }
};

class ScriptedSource : public platform::TimelineSource {
 public:
  int64_t TimelineNowCycles() const noexcept override { return now_cycles; }
  bool TimelineHeld() const noexcept override { return held; }
  int64_t now_cycles = 0;
  bool held = false;
};

bool Write(const std::vector<float>& samples, const char* path) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const bool written =
      std::fwrite(samples.data(), sizeof(float), samples.size(), file) == samples.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::vector<ToneRecord> records = ReadRecords(std::cin);
  std::vector<float> samples;
  const char* out_path = nullptr;
  if (mode == "log" && argc == 5) {
    const double rate_hz = std::atof(argv[2]);
    const long buffers = std::atol(argv[3]);
    out_path = argv[4];
    const double cycles_per_sample = static_cast<double>(machine::kTimerHz) / rate_hz;
    platform::sound::LogSource source(records, INT64_MAX);
    platform::sound::Synthesiser synth;
    std::vector<float> buffer(kBufferSamples);
    for (long b = 0; b < buffers; ++b) {
      synth.Render(buffer, source, static_cast<double>(b) * kBufferSamples * cycles_per_sample,
                   cycles_per_sample);
      samples.insert(samples.end(), buffer.begin(), buffer.end());
    }
  } else if (mode == "live" && argc == 6) {
    const long buffers = std::atol(argv[2]);
    const long stop_at = std::atol(argv[3]);
    const long jump_at = std::atol(argv[4]);
    out_path = argv[5];
    ScriptedSource timeline;
    platform::sound::RecordFeed feed;
    platform::sound::LiveRenderer renderer(timeline, feed);
    std::size_t next = 0;
    std::vector<float> buffer(kBufferSamples);
    for (long b = 0; b < buffers; ++b) {
      timeline.now_cycles = ScriptedTimeline(b, jump_at);
      while (b < stop_at && next < records.size() &&
             records[next].start_cycles <= timeline.now_cycles + kHandOverAheadCycles) {
        feed.OnRecord(records[next++]);
      }
      if (b == stop_at) renderer.RequestStop();
      renderer.Render(buffer);
      samples.insert(samples.end(), buffer.begin(), buffer.end());
    }
  } else if (mode == "player" && argc == 8) {
    const long buffers = std::atol(argv[2]);
    const PlayerScript script{.hold_at = std::atol(argv[3]),
                              .hold_for = std::atol(argv[4]),
                              .jump_at = std::atol(argv[5]),
                              .jump_to = std::atoll(argv[6])};
    out_path = argv[7];
    ScriptedSource timeline;
    platform::sound::RecordFeed feed;
    platform::sound::LiveRenderer renderer(timeline, feed);
    std::size_t next = 0;
    std::vector<float> buffer(kBufferSamples);
    for (long b = 0; b < buffers; ++b) {
      timeline.now_cycles = script.Now(b);
      timeline.held = script.Held(b);
      if (b == script.jump_at) {
        // The records that sound at the target or begin within the hand-over after it.
        std::size_t first = 0;
        while (first < records.size() && records[first].end_cycles() <= script.jump_to) ++first;
        next = first;
        while (next < records.size() &&
               records[next].start_cycles <= script.jump_to + kHandOverAheadCycles) {
          ++next;
        }
        feed.Jump(script.jump_to, std::span(records).subspan(first, next - first));
      }
      while (next < records.size() &&
             records[next].start_cycles <= timeline.now_cycles + kHandOverAheadCycles) {
        feed.OnRecord(records[next++]);
      }
      renderer.Render(buffer);
      samples.insert(samples.end(), buffer.begin(), buffer.end());
    }
  } else {
    std::cerr << "usage: render_reference log RATE_HZ BUFFERS OUT.f32 < TRACE\n"
                 "       render_reference live BUFFERS STOP_AT JUMP_AT OUT.f32 < TRACE\n"
                 "       render_reference player BUFFERS HOLD_AT HOLD_FOR JUMP_AT JUMP_TO OUT.f32 "
                 "< TRACE\n";
    return 2;
  }
  if (!Write(samples, out_path)) {
    std::cerr << "render_reference: cannot write " << out_path << '\n';
    std::remove(out_path);
    return 1;
  }
  return 0;
}
