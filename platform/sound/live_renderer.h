#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "machine/clock.h"
#include "platform/sound/record_feed.h"
#include "platform/sound/synthesiser.h"
#include "platform/timeline_source.h"

namespace platform::sound {

// What the live renderer has done, for diagnostics and benchmarks.
struct LiveStats {
  uint64_t buffers_rendered = 0;
  // Samples in all those buffers: a device that takes them far faster than it could play them
  // is no real one.
  uint64_t frames_rendered = 0;
  int64_t longest_render_ns = 0;
  // Jumps back onto the timeline after a stall or a jump of the timeline itself.
  uint64_t resyncs = 0;
  // The largest distance between the timeline's "now - latency" and the render position at a
  // buffer's start, while music was playing.
  int64_t largest_error_cycles = 0;
  // The last buffer's rate against the nominal one, in parts per million.
  int64_t rate_correction_ppm = 0;
  // Buffers pulled, while music was playing, more than a buffer's time (21.3 ms) later than the
  // renderer's own timing expected: a device that holds a buffer or two in hand ran dry there.
  uint64_t underruns = 0;
  // Where on the timeline the last buffer began.
  int64_t last_buffer_cycles = 0;
};

// The live sound's callback, apart from any device: each buffer renders the timeline a fixed
// latency behind the timeline's now, taking records off the feed's ring as they begin. A device
// that pulls ahead of real time therefore still finds the records it needs queued. The device's
// sample clock and the timeline drift apart slowly; the renderer steers its position back by
// rendering a little faster or slower, at most 0.5 % (under 9 cents). It jumps only when it has
// fallen 150 ms behind (a stall, a jump of the timeline) or when a buffer would start past the
// timeline's now, where no record is known yet. While nothing sounds it re-anchors on every
// buffer, which silence hides, so a device that fills a deep buffer at start costs nothing; it
// lines up on the averaged timing of the last buffers, not on one buffer's, so that one late or
// early callback does not shift the next note. The device is never a clock: the timeline and the
// queue count do not depend on what it pulls.
//
// The device's timing is kept on the timeline's running count (TimelineSource::RunningCycles),
// averaged over the last buffers: each buffer starts where the timeline stood when it would have
// been asked for had the callback come on time, and that holds across pauses and jumps, where
// the timeline stands or moves at once.
//
// The player's pause and jumps: while the timeline is held the sound fades out over the usual
// 5 ms and the render position stands where the fade ended. When the timeline moves on the sound
// stays silent until the timeline reaches that point and fades in there, within the buffer, the
// very record that was sounding going on at its phase: the sound is back on the timeline at
// once and needs no steering. After a jump (a new run of the feed's timeline) the old records
// are dropped unheard and the sound starts afresh exactly at the instant jumped to, wherever in
// a buffer it falls, a record that sounds there sounding on from its offset.
class LiveRenderer {
 public:
  static constexpr int64_t kLatencyCycles = 55 * machine::kTimerHz / 1'000;
  static constexpr int64_t kResyncCycles = 150 * machine::kTimerHz / 1'000;
  static constexpr double kMaxRateCorrection = 0.005;

  // The renderer is the consumer end of the feed's ring.
  LiveRenderer(const TimelineSource& timeline, RecordFeed& feed)
      : timeline_(timeline), feed_(feed), source_(feed.ring()) {}

  // On the device's thread: fills one buffer. Never blocks.
  void Render(std::span<float> out) noexcept;

  // On the program's thread: the show has ended. The next buffer drops the waiting records and
  // fades out whatever sounds; faded_out() turns true once the fade has been rendered.
  void RequestStop() noexcept { stop_requested_.store(true, std::memory_order_release); }
  bool faded_out() const noexcept { return faded_out_.load(std::memory_order_acquire); }
  // On the program's thread, last of all: once it returns the renderer never reads the timeline
  // again and every buffer is silence, so a device that comes back after the program has moved
  // on finds nothing of it. Waits only for a buffer being rendered to finish (microseconds).
  void Detach() noexcept;

  // From any thread.
  LiveStats stats() const noexcept;

 private:
  // The ring's records of the timeline's current run; those of an earlier run are dropped.
  class RingSource : public RecordSource {
   public:
    explicit RingSource(RecordFeed::Ring& ring) : ring_(ring) {}
    const machine::ToneRecord* Peek() override;
    void Pop() override { ring_.Pop(); }
    RecordFeed::Ring& ring() { return ring_; }
    uint32_t timeline = 0;

   private:
    RecordFeed::Ring& ring_;
  };

  // Why the sound is silent on its way back: the timeline was held (it goes on where the fade
  // ended), or it jumped (it starts afresh at the instant jumped to).
  enum class Gate : uint8_t { Open, Held, Jumped };

  // The timeline held, or a jump under way: the sound fades out, then silence, the render
  // position standing once the fade is over.
  void RenderSilence(std::span<float> out) noexcept;
  // The timeline moves again: silence until resume_at_cycles_, the sound from there on.
  void RenderComingBack(std::span<float> out, double target_cycles) noexcept;

  // Where on the timeline this buffer should start, `kLatencyCycles` behind the timeline as it
  // stood when the callback was due.
  double OnTimeTarget(std::size_t frames) noexcept;
  // Where the next buffer starts on the timeline and how fast it runs there.
  double PlaceBuffer(double target_cycles, std::size_t frames) noexcept;

  const TimelineSource& timeline_;
  RecordFeed& feed_;
  RingSource source_;
  Synthesiser synth_;

  // Device thread only.
  bool anchored_ = false;
  bool stopping_ = false;
  double position_cycles_ = 0.0;
  double smoothed_error_cycles_ = 0.0;
  Gate gate_ = Gate::Open;
  double resume_at_cycles_ = 0.0;
  // The device's timing: the nominal timeline cycles of every frame pulled, and the running
  // count less that, averaged (the running count when frame 0 would have been pulled).
  bool timing_known_ = false;
  double device_cycles_ = 0.0;
  double timing_offset_cycles_ = 0.0;

  std::atomic<bool> stop_requested_ = false;
  std::atomic<bool> faded_out_ = false;
  // Detach's handshake with Render: each side stores its own flag, then reads the other's.
  std::atomic<bool> detached_ = false;
  std::atomic<bool> rendering_ = false;
  std::atomic<uint64_t> buffers_rendered_ = 0;
  std::atomic<uint64_t> frames_rendered_ = 0;
  std::atomic<int64_t> longest_render_ns_ = 0;
  std::atomic<uint64_t> resyncs_ = 0;
  std::atomic<int64_t> largest_error_cycles_ = 0;
  std::atomic<int64_t> rate_correction_ppm_ = 0;
  std::atomic<uint64_t> underruns_ = 0;
  std::atomic<int64_t> last_buffer_cycles_ = 0;
};

}  // namespace platform::sound
