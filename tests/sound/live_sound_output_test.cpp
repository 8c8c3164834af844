// The sound's own thread against devices that misbehave the way sound servers do: slow or frozen
// to open, frozen at the close, dying or stalling in the middle of the show. The program's side
// (Open, Stop) must never wait for them beyond its bounds, and says what happened in one note.
#include "platform/sound/live_sound_output.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/tone_player.h"

namespace platform::sound {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock;

// A gate a blocked device call waits at until the test opens it.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// A timeline the test sets, which counts how often it is read.
class CountingTimeline : public TimelineSource {
 public:
  int64_t TimelineNowCycles() const noexcept override {
    reads_.fetch_add(1);
    return now_cycles.load();
  }
  int64_t reads() const { return reads_.load(); }
  std::atomic<int64_t> now_cycles = 0;

 private:
  mutable std::atomic<int64_t> reads_ = 0;
};

// What a device does, and what the test saw of it; shared with the device, which the output
// owns and may keep after the test is done with it.
struct Script {
  // Open waits at this gate, when given, then fails with this reason, when given.
  std::shared_ptr<Gate> open_gate;
  std::string open_error;
  // Close waits at this gate, when given, while the device goes on pulling: a server frozen
  // at the end, which lets go later.
  std::shared_ptr<Gate> close_gate;
  // The device pulls a buffer every millisecond, unless stalled; it dies (SDL's stopped
  // state) when told.
  std::atomic<bool> stalled = false;
  std::atomic<bool> dead = false;
  // While set, an Open after the first fails: the server is not there.
  std::atomic<bool> server_down = false;
  // Pulls without pause, as ALSA's null device does.
  std::atomic<bool> too_fast = false;
  // This many opens, the first ones, take slow_open each: a server frozen at the start.
  std::atomic<int> slow_opens = 0;
  std::chrono::milliseconds slow_open{};
  // Whose thread the test runs on: the show's.
  const std::thread::id show_thread = std::this_thread::get_id();

  std::atomic<int> open_calls = 0;
  std::atomic<bool> opened_on_show_thread = false;
  std::atomic<bool> opened = false;
  std::atomic<int> opens = 0;
  std::atomic<bool> started = false;
  std::atomic<bool> closed = false;
  std::atomic<int> closes = 0;
  std::atomic<int> renders = 0;
  std::atomic<int> renders_with_sound = 0;
};

class FakeDevice final : public AudioDevice {
 public:
  explicit FakeDevice(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  ~FakeDevice() override {
    if (puller_.joinable()) puller_.join();
  }

  Result<> Open(LiveRenderer& renderer) override {
    ++script_->open_calls;
    if (std::this_thread::get_id() == script_->show_thread) script_->opened_on_show_thread = true;
    if (script_->slow_opens.fetch_sub(1) > 0) std::this_thread::sleep_for(script_->slow_open);
    if (script_->open_gate) script_->open_gate->Wait();
    if (!script_->open_error.empty()) return Error{script_->open_error};
    if (script_->server_down.load()) return Error{"Connection refused"};
    renderer_ = &renderer;
    script_->opened = true;
    ++script_->opens;
    script_->dead = false;
    closing_ = false;
    return {};
  }
  void Start() override {
    script_->started = true;
    if (puller_.joinable()) puller_.join();
    puller_ = std::thread([this] {
      while (!closing_.load()) {
        if (!script_->stalled.load()) Pull();
        if (!script_->too_fast.load()) std::this_thread::sleep_for(1ms);
      }
    });
  }
  bool Alive() override { return !script_->dead.load(); }
  void Close() override {
    if (script_->close_gate) script_->close_gate->Wait();
    closing_ = true;
    if (puller_.joinable()) puller_.join();
    script_->closed = true;
    ++script_->closes;
  }

 private:
  void Pull() {
    std::array<float, 256> buffer{};
    renderer_->Render(buffer);
    ++script_->renders;
    for (const float sample : buffer) {
      if (sample != 0.0f) {
        ++script_->renders_with_sound;
        break;
      }
    }
  }

  std::shared_ptr<Script> script_;
  LiveRenderer* renderer_ = nullptr;
  std::thread puller_;
  std::atomic<bool> closing_ = false;
};

// The output on a device that follows the script, with a player whose notes reach it.
struct OutputRun {
  explicit OutputRun(std::shared_ptr<Script> device_script = std::make_shared<Script>(),
                     LiveSoundOutput::Retries retries = {LiveSoundOutput::kReopenPeriod,
                                                         LiveSoundOutput::kReopenTries})
      : script(std::move(device_script)),
        output(timeline, std::make_unique<FakeDevice>(script), retries) {}

  // A note of a second, 8.3 s into the show; the timeline 0.1 s later, where it sounds.
  void PlayANote() {
    const machine::ToneRecord note{
        .start_cycles = 83 * machine::kTimerHz / 10,
        .pitch_hz = 440,
        .duration_ticks = static_cast<int32_t>(machine::kTimerHz / machine::kCyclesPerToneTick)};
    output.listener().OnRecord(note);
    timeline.now_cycles = note.start_cycles + machine::kTimerHz / 10;
  }
  // Stop, and how long it took.
  SteadyTime::duration TimedStop() {
    const auto started = SteadyTime::now();
    output.Stop();
    return SteadyTime::now() - started;
  }

  CountingTimeline timeline;
  std::shared_ptr<Script> script;
  LiveSoundOutput output;
};

template <typename Condition>
bool WaitFor(Condition condition, SteadyTime::duration limit = 5s) {
  const auto deadline = SteadyTime::now() + limit;
  while (!condition()) {
    if (SteadyTime::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(LiveSoundOutput, ADeviceThatOpensAtOncePlaysAndClosesWithinTheBound) {
  OutputRun run;
  run.output.Open();
  ASSERT_TRUE(WaitFor([&] { return run.script->started.load(); }));
  run.PlayANote();
  ASSERT_TRUE(WaitFor([&] { return run.script->renders_with_sound.load() > 0; }));

  EXPECT_LT(run.TimedStop(), LiveSoundOutput::kCloseBound + 50ms);
  EXPECT_TRUE(run.script->closed);
  EXPECT_EQ(run.output.Notes(), std::vector<std::string>{});
  const SoundStats stats = run.output.stats();
  EXPECT_TRUE(stats.played);
  EXPECT_GT(stats.buffers, 0u);
  EXPECT_EQ(stats.dropped_records, 0u);
}

TEST(LiveSoundOutput, AFailedOpenIsOneNote) {
  auto script = std::make_shared<Script>();
  script->open_error = "Could not connect to the sound server";
  OutputRun run(script);
  run.output.Open();
  ASSERT_TRUE(WaitFor([&] { return !run.output.Notes().empty(); }));
  run.output.Stop();
  EXPECT_EQ(run.output.Notes(),
            std::vector<std::string>{"no sound: Could not connect to the sound server"});
  EXPECT_FALSE(run.output.stats().played);
  EXPECT_FALSE(script->started);
}

// A server that does not answer: Open returns while the device is still opening, the show
// plays in silence, and Stop leaves the thread behind without waiting for it. When the server
// lets go at last, the device is closed without ever having played.
TEST(LiveSoundOutput, ADeviceFrozenAtTheOpenNeverHoldsTheShowAndNeverPlaysLate) {
  auto script = std::make_shared<Script>();
  script->open_gate = std::make_shared<Gate>();
  OutputRun run(script);
  run.output.Open();  // returns though the device's Open waits at the gate
  run.PlayANote();
  std::this_thread::sleep_for(LiveSoundOutput::kJoinBound + 50ms);
  EXPECT_FALSE(script->opened);

  EXPECT_LT(run.TimedStop(), 50ms);  // nothing to fade, nothing waited for
  EXPECT_EQ(run.output.Notes(),
            std::vector<std::string>{"no sound: the sound device did not answer within 0.5 s"});
  EXPECT_FALSE(run.output.stats().played);

  script->open_gate->Open();
  ASSERT_TRUE(WaitFor([&] { return script->closed.load(); }));
  EXPECT_FALSE(script->started);
  EXPECT_EQ(script->renders, 0);
  // The thread left behind adds nothing to what was said.
  EXPECT_EQ(run.output.Notes().size(), 1u);
}

// A server frozen at the start and thawed while the show is on: the device it answered with
// late is closed unheard and opened again at once, from the device's own thread; it joins the
// show where the timeline stands, and the note says how long the sound was missing.
TEST(LiveSoundOutput, ADeviceReadyAfterTheBoundIsOpenedAgainAndJoinsTheTimeline) {
  auto script = std::make_shared<Script>();
  script->open_gate = std::make_shared<Gate>();
  OutputRun run(script);
  run.output.Open();
  run.PlayANote();
  std::this_thread::sleep_for(LiveSoundOutput::kJoinBound + 200ms);
  script->open_gate->Open();
  ASSERT_TRUE(WaitFor([&] { return script->started.load(); })) << "never tried again";
  ASSERT_TRUE(WaitFor([&] { return script->renders_with_sound > 0; }))
      << "the note where the timeline stands was not heard";
  EXPECT_EQ(script->opens, 2);
  EXPECT_GE(script->closes, 1);
  EXPECT_FALSE(script->opened_on_show_thread);
  EXPECT_LT(run.TimedStop(), LiveSoundOutput::kCloseBound + 50ms);
  EXPECT_TRUE(run.output.stats().played);
  const std::vector<std::string> notes = run.output.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("sound missing from 0:00 for 0.")) << notes[0];
  EXPECT_NE(notes[0].find(" s: the sound device took 0."), std::string::npos) << notes[0];
  EXPECT_TRUE(notes[0].ends_with(" s to open")) << notes[0];
}

// A device slow to open every time: each late one is closed unheard and counts as a try, the
// tries end, the show never waits, and the note says there was no sound and why.
TEST(LiveSoundOutput, ADeviceSlowToOpenEveryTimeIsTriedABoundedNumberOfTimes) {
  auto script = std::make_shared<Script>();
  script->slow_opens = 1'000;
  script->slow_open = LiveSoundOutput::kJoinBound + 100ms;
  OutputRun run(script, {.period = 100ms, .tries = 2});
  const auto opening = SteadyTime::now();
  run.output.Open();
  EXPECT_LT(SteadyTime::now() - opening, 50ms);
  ASSERT_TRUE(WaitFor([&] { return script->closes == 3; }));
  std::this_thread::sleep_for(script->slow_open + 300ms);
  EXPECT_EQ(script->open_calls, 3) << "the first open and two tries";
  EXPECT_FALSE(script->started);
  EXPECT_FALSE(script->opened_on_show_thread);
  EXPECT_LT(run.TimedStop(), 50ms);
  EXPECT_FALSE(run.output.stats().played);
  const std::vector<std::string> notes = run.output.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("no sound: the sound device took 0.")) << notes[0];
  EXPECT_NE(notes[0].find(" s to open (more than 0.5 s); tried again 2 times, the last took 0."),
            std::string::npos)
      << notes[0];
}

// The show ending while the late device is tried again ends the tries at once, whether a try is
// opening (the thread is left behind) or waiting for its turn; the note still says no sound.
TEST(LiveSoundOutput, AStopEndsTheTriesAfterALateOpen) {
  for (const bool while_opening : {true, false}) {
    SCOPED_TRACE(while_opening ? "stopped while a try opens" : "stopped between tries");
    auto script = std::make_shared<Script>();
    script->slow_opens = 1'000;
    script->slow_open = LiveSoundOutput::kJoinBound + 100ms;
    OutputRun run(script);
    run.output.Open();
    // The first try follows the late open at once, the next one a period later.
    ASSERT_TRUE(
        WaitFor([&] { return while_opening ? script->open_calls == 2 : script->closes == 2; }));
    EXPECT_LT(run.TimedStop(), LiveSoundOutput::kCloseBound + 50ms);
    std::this_thread::sleep_for(LiveSoundOutput::kReopenPeriod + script->slow_open);
    EXPECT_EQ(script->open_calls, 2) << "tried again after the stop";
    EXPECT_EQ(script->closes, 2);
    EXPECT_FALSE(script->started);
    const std::vector<std::string> notes = run.output.Notes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("no sound: the sound device took 0.")) << notes[0];
    EXPECT_TRUE(notes[0].ends_with(" s to open (more than 0.5 s)")) << notes[0];
  }
}

// A server frozen at the end: the fade cannot be played and the close never returns. Stop
// gives up after its bound; from then on the renderer never reads the timeline, which the
// program is about to destroy, even though the device comes back and pulls again.
TEST(LiveSoundOutput, ADeviceFrozenAtTheCloseIsLeftBehindDetached) {
  auto script = std::make_shared<Script>();
  script->close_gate = std::make_shared<Gate>();
  OutputRun run(script);
  run.output.Open();
  ASSERT_TRUE(WaitFor([&] { return script->started.load(); }));
  run.PlayANote();
  script->stalled = true;

  const auto took = run.TimedStop();
  EXPECT_GE(took, LiveSoundOutput::kCloseBound);
  EXPECT_LT(took, LiveSoundOutput::kCloseBound + 100ms);
  EXPECT_FALSE(script->closed);

  const int64_t reads = run.timeline.reads();
  const int renders = script->renders;
  script->stalled = false;
  ASSERT_TRUE(WaitFor([&] { return script->renders > renders + 20; }));
  EXPECT_EQ(run.timeline.reads(), reads) << "a detached renderer read the timeline";
  const int with_sound = script->renders_with_sound;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(script->renders_with_sound, with_sound) << "a detached renderer made sound";

  script->close_gate->Open();
  ASSERT_TRUE(WaitFor([&] { return script->closed.load(); }));
}

struct MidShowCase {
  const char* name = "";
  // What happens to the device 8.3 s into the show; and whether it resumes 1 s later.
  bool dies = false;
  bool resumes = false;
  // The note begins and ends so, with at most one character between (the tenth of a second).
  const char* begins = "";
  const char* ends = "";
};
void PrintTo(const MidShowCase& c, std::ostream* out) {
  *out << c.name;
}

class MidShow : public ::testing::TestWithParam<MidShowCase> {};

// A server that dies or stops answering mid-show: the show goes on, and the note says when.
TEST_P(MidShow, ASoundThatStopsIsNotedWithTheShowsTime) {
  const MidShowCase& c = GetParam();
  OutputRun run;
  run.output.Open();
  ASSERT_TRUE(WaitFor([&] { return run.script->started.load(); }));
  run.PlayANote();
  // Pulling steadily by now, past the start a server may take.
  ASSERT_TRUE(WaitFor([&] { return run.script->renders > 50; }));
  if (c.dies) {
    run.script->dead = true;
    ASSERT_TRUE(WaitFor([&] { return !run.output.Notes().empty(); }));
  } else {
    run.script->stalled = true;
    std::this_thread::sleep_for(LiveSoundOutput::kStallBound + 500ms);
    if (c.resumes) {
      run.script->stalled = false;
      std::this_thread::sleep_for(4 * LiveSoundOutput::kWatchPeriod);
    }
  }
  run.output.Stop();
  const std::vector<std::string> notes = run.output.Notes();
  ASSERT_EQ(notes.size(), 1u);
  const std::string& note = notes[0];
  EXPECT_TRUE(note.starts_with(c.begins)) << note;
  EXPECT_TRUE(note.ends_with(c.ends)) << note;
  EXPECT_LE(note.size(), std::string(c.begins).size() + std::string(c.ends).size() + 1) << note;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MidShow,
    ::testing::Values(MidShowCase{"Dies", true, false,
                                  "sound stopped at 0:08: the sound device or its server went away",
                                  ""},
                      MidShowCase{"Freezes", false, false,
                                  "sound stopped at 0:08: the sound device took no more sound", ""},
                      MidShowCase{"FreezesAndComesBack", false, true,
                                  "sound stopped at 0:08 for 1.",
                                  " s: the sound device took no sound"}),
    [](const ::testing::TestParamInfo<MidShowCase>& param) {
      return std::string(param.param.name);
    });

// PulseAudio's null sink takes the first buffer, then nothing for up to 2 s while the silence
// at the start of the show hides it: not a sound that stopped.
TEST(LiveSoundOutput, ASlowStartIsNoStop) {
  OutputRun run;
  run.output.Open();
  ASSERT_TRUE(WaitFor([&] { return run.script->renders > 0; }));
  run.script->stalled = true;
  std::this_thread::sleep_for(LiveSoundOutput::kStallBound + 500ms);
  run.script->stalled = false;
  std::this_thread::sleep_for(4 * LiveSoundOutput::kWatchPeriod);
  run.output.Stop();
  EXPECT_EQ(run.output.Notes(), std::vector<std::string>{});
}

// A server restarted mid-show: the device is opened again once it is back, from the device's
// own thread, and the note sounding then is heard again, the timeline where it stands; the
// note says when the sound was missing.
TEST(LiveSoundOutput, ADeviceThatComesBackIsOpenedAgainAndJoinsTheTimeline) {
  OutputRun run;
  run.output.Open();
  ASSERT_TRUE(WaitFor([&] { return run.script->started.load(); }));
  run.PlayANote();
  ASSERT_TRUE(WaitFor([&] { return run.script->renders_with_sound > 0; }));
  run.script->server_down = true;
  run.script->dead = true;
  // Down for two tries.
  std::this_thread::sleep_for(2 * LiveSoundOutput::kReopenPeriod + 300ms);
  EXPECT_EQ(run.script->opens.load(), 1);
  run.script->server_down = false;
  ASSERT_TRUE(WaitFor([&] { return run.script->opens.load() == 2; }, 3s));
  const int heard_before = run.script->renders_with_sound.load();
  // The next note, where the timeline stands now.
  const machine::ToneRecord note{
      .start_cycles = 11 * machine::kTimerHz, .pitch_hz = 440, .duration_ticks = 100};
  run.output.listener().OnRecord(note);
  run.timeline.now_cycles = note.start_cycles + machine::kTimerHz / 10;
  ASSERT_TRUE(WaitFor([&] { return run.script->renders_with_sound > heard_before; }))
      << "the sound came back";
  EXPECT_LT(run.TimedStop(), LiveSoundOutput::kCloseBound + 50ms);
  const std::vector<std::string> notes = run.output.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("sound missing from 0:08 for ")) << notes[0];
  EXPECT_TRUE(notes[0].ends_with(" s: the sound device went away")) << notes[0];
}

// A device that takes sound without pause (ALSA's null device, or its file plugin) plays
// nothing and would burn a core: it is closed within a look or two, the show going on.
TEST(LiveSoundOutput, ADeviceFarFasterThanRealTimeIsClosedAndNoted) {
  OutputRun run;
  run.script->too_fast = true;
  run.output.Open();
  run.PlayANote();
  ASSERT_TRUE(WaitFor([&] { return run.script->closed.load(); }, 1s))
      << "the device was left pulling";
  const int renders = run.script->renders.load();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(run.script->renders.load(), renders) << "pulled after it was closed";
  EXPECT_EQ(run.script->opens.load(), 1) << "tried again";
  run.output.Stop();
  const std::vector<std::string> notes = run.output.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("no sound: the device took ")) << notes[0];
  EXPECT_TRUE(notes[0].ends_with(" s (a null device?)")) << notes[0];
}

TEST(LiveSoundOutput, ShowTimeIsMinutesAndSeconds) {
  EXPECT_EQ(LiveSoundOutput::ShowTime(0), "0:00");
  EXPECT_EQ(LiveSoundOutput::ShowTime(83 * machine::kTimerHz / 10), "0:08");
  EXPECT_EQ(LiveSoundOutput::ShowTime(65 * machine::kTimerHz), "1:05");
  EXPECT_EQ(LiveSoundOutput::ShowTime(-5), "0:00");
}

}  // namespace
}  // namespace platform::sound
