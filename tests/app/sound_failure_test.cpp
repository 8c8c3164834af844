// The tone timeline never depends on the sound device: a device that stops pulling in the
// middle of the show (its server went away) leaves the show to finish with exactly the trace
// of a run without sound, and the show thread never waits for it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/fan_out.h"
#include "app/simulated_run.h"
#include "app/trace_writer.h"
#include "music/music_sequencer.h"
#include "platform/simulated_clock.h"
#include "platform/sound/live_renderer.h"
#include "platform/sound/record_feed.h"
#include "platform/text_screen.h"
#include "platform/tone_player.h"
#include "show/show.h"

namespace {

// The timeline's now as the device thread sees it: the simulated clock's, published at every
// music string the player is given.
class PublishedNow : public platform::TimelineSource, public platform::ToneListener {
 public:
  int64_t TimelineNowCycles() const noexcept override {
    return now_.load(std::memory_order_acquire);
  }
  void OnPlay(int64_t now_cycles, std::string_view) override {
    now_.store(now_cycles, std::memory_order_release);
  }
  void OnRecord(const platform::ToneRecord&) override {}

 private:
  std::atomic<int64_t> now_ = 0;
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
  PublishedNow now;
  platform::sound::LiveRenderer renderer(now, feed.ring());
  std::atomic<bool> show_over = false;
  std::atomic<int> buffers = 0;
  // The device: pulls 1,024-frame buffers as fast as it can, then fails after 300 of them and
  // never calls again, while the show goes on.
  std::thread device([&] {
    std::vector<float> buffer(1024);
    while (!show_over.load() && buffers.load() < 300) {
      renderer.Render(buffer);
      buffers.fetch_add(1);
      std::this_thread::yield();
    }
  });

  const std::string trace = Capture([&](std::FILE* out) {
    platform::SimulatedClock clock;
    platform::TonePlayer player(clock);
    platform::TextScreen screen;
    music::MusicSequencer music(player, clock);
    app::TraceWriter writer(out, screen);
    app::ToneFanOut listeners;
    listeners.Add(&writer);
    listeners.Add(&now);
    listeners.Add(&feed);
    player.SetListener(&listeners);
    show::Show show(screen, music, clock, &writer);
    writer.Exit(show.RunShow());
  });
  show_over.store(true);
  device.join();

  EXPECT_EQ(trace, reference) << "the sound device changed the timeline";
  EXPECT_EQ(buffers.load(), 300) << "the device should have failed mid-show";
  // Once the device stopped, the ring filled and the show dropped records rather than wait.
  EXPECT_GT(feed.dropped(), 0u);
}

}  // namespace
