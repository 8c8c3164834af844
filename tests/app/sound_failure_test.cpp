// The tone timeline never depends on the sound device: a device that stops pulling in the
// middle of the show (its server went away) leaves the show to finish with exactly the trace
// of a run without sound, and the show never waits for it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/simulated_run.h"
#include "machine/tone_fan_out.h"
#include "machine/tone_player.h"
#include "platform/sound/live_renderer.h"
#include "platform/sound/record_feed.h"

namespace {

// A sound device that keeps up with the timeline, buffer by buffer, until at `fail_at` cycles
// it stops pulling for good (its server went away). It is driven from the player's calls, so
// where it fails is the same on every run, however fast the computer.
class FailingDevice : public platform::TimelineSource, public machine::ToneListener {
 public:
  static constexpr int64_t kBufferFrames = 1'024;

  FailingDevice(platform::sound::RecordFeed& feed, int64_t fail_at)
      : renderer_(*this, feed), fail_at_(fail_at) {}

  int64_t TimelineNowCycles() const noexcept override { return now_; }
  void OnPlay(int64_t now_cycles, std::string_view) override {
    now_ = now_cycles;
    while (!failed() && BufferEndCycles() <= now_) {
      renderer_.Render(buffer_);
      ++buffers_;
    }
  }
  void OnRecord(const machine::ToneRecord&) override {}

  bool failed() const { return now_ >= fail_at_; }
  int64_t buffers() const { return buffers_; }

 private:
  int64_t BufferEndCycles() const {
    return (buffers_ + 1) * kBufferFrames * machine::kTimerHz / platform::sound::kSampleRateHz;
  }

  platform::sound::LiveRenderer renderer_;
  int64_t fail_at_ = 0;
  int64_t now_ = 0;
  int64_t buffers_ = 0;
  std::vector<float> buffer_ = std::vector<float>(kBufferFrames);
};

std::string Capture(const std::function<void(std::FILE*)>& run) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  run(out);
  std::fclose(out);
  std::string text(data, size);
  std::free(data);
  return text;
}

TEST(SoundFailure, ADeviceThatStopsMidShowLeavesTheTimelineAlone) {
  const std::string reference = Capture([](std::FILE* out) { app::RunSimulatedTrace(out); });

  platform::sound::RecordFeed feed;
  // It fails 25 s into the show, in the colour-band act.
  FailingDevice device(feed, 25 * machine::kTimerHz);
  machine::ToneFanOut sound;
  sound.Add(&feed);
  sound.Add(&device);
  const std::string trace = Capture([&](std::FILE* out) { app::RunSimulatedTrace(out, &sound); });

  EXPECT_EQ(trace, reference) << "the sound device changed the timeline";
  ASSERT_TRUE(device.failed());
  // It played the first 25 s, about 1,170 buffers of 21.3 ms...
  EXPECT_NEAR(static_cast<double>(device.buffers()), 25.0 * 48'000 / 1'024, 2.0);
  // ...and once it stopped, the ring filled and the show dropped records rather than wait.
  EXPECT_GT(feed.dropped(), 0u);
}

}  // namespace
