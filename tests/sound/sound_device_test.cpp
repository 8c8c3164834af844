#include "platform/no_sound_output.h"
#if PLATFORM_SOUND_HAS_SDL
#include "platform/sound/live_sound_output.h"
#include "platform/sound/sdl_audio_device.h"
#endif

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "tests/windows/posix_compat.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "machine/tone_player.h"
#include "platform/clocks/live_clock.h"
#include "platform/clocks/wall_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "tests/sound/wave_analysis.h"

namespace platform::sound {
namespace {

namespace fs = std::filesystem;
using sound_test::Edge;
using sound_test::EdgeKind;

std::vector<float> ReadFloats(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<float> samples;
  float sample = 0.0f;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
  return samples;
}

#if PLATFORM_SOUND_HAS_SDL
// The live path on SDL's disk driver under a player's clock, the test being the show thread; the
// file goes at the end.
struct DiskPlayerRun {
  explicit DiskPlayerRun(const std::string& name)
      : file(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".raw")) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.string().c_str(), 1);
    sound.Open();
    player.SetListener(&sound.listener());
    // The disk driver opens at once, well within the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~DiskPlayerRun() { fs::remove(file); }
  DiskPlayerRun(const DiskPlayerRun&) = delete;
  DiskPlayerRun& operator=(const DiskPlayerRun&) = delete;

  // What the driver wrote, once the sound is stopped.
  std::vector<float> StopAndRead() {
    sound.Stop();
    return ReadFloats(file);
  }

  fs::path file;
  StopSignal stop;
  PlayerControl control{Seeking::RestartOnly};
  clocks::SystemWallClock wall;
  clocks::LiveClock clock{stop, wall, control};
  machine::TonePlayer player{clock};
  LiveSoundOutput sound{clock, std::make_unique<SdlAudioDevice>()};
};
#endif

// The live path end to end on a real clock, with SDL's disk driver writing what the callback
// renders to a file: the sink only, never the clock. The records go through the feed's ring,
// the callback renders them behind the live clock and steers against it, and the file holds the
// first notes of song 1: 262 Hz for 7 ticks, then 131 Hz for 7 ticks.
TEST(SoundDevice, DiskDriverCarriesTheFirstNotesThroughTheCallback) {
#if !PLATFORM_SOUND_HAS_SDL
  GTEST_SKIP() << "built without SDL2: there is no sound device to test";
#else
  const fs::path file =
      fs::temp_directory_path() / ("sound-device-test-" + std::to_string(getpid()) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.string().c_str(), 1);

  StopSignal stop;
  clocks::SystemWallClock wall;
  clocks::LiveClock clock(stop, wall);
  machine::TonePlayer player(clock);
  LiveSoundOutput sound(clock, std::make_unique<SdlAudioDevice>());
  sound.Open();
  player.SetListener(&sound.listener());
  // The disk driver opens at once, well within the bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  player.PlayMusic("t 220");
  player.PlayMusic("mb");
  for (int slot = 0; slot < 8; ++slot) {
    player.PlayMusic("o 2");
    player.PlayMusic("c64");
    player.PlayMusic("o 1");
    player.PlayMusic("c64");
  }
  const int64_t heard_by = player.timeline_end_cycles() + LiveRenderer::kLatencyCycles;
  while (clock.NowCycles() < heard_by + machine::kTimerHz / 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sound.Stop();

  EXPECT_EQ(sound.Notes(), std::vector<std::string>{});
  const SoundStats stats = sound.stats();
  EXPECT_TRUE(stats.played);
  EXPECT_GT(stats.buffers, 10u);
  EXPECT_EQ(stats.dropped_records, 0u);
  EXPECT_EQ(stats.resyncs, 0u);
  EXPECT_EQ(stats.underruns, 0u);
  // The callback stayed within its latency of the live clock all along.
  EXPECT_LT(stats.largest_error_ms, 55.0);

  const std::vector<float> wave = ReadFloats(file);
  fs::remove(file);
  ASSERT_GE(wave.size(), stats.buffers * SdlAudioDevice::kBufferFrames);
  const std::vector<Edge> edges = sound_test::FindEdges(wave, kToneLevel);
  ASSERT_GE(edges.size(), 10u);
  ASSERT_EQ(edges.front().kind, EdgeKind::Onset);
  const double onset = edges.front().position;
  const double note_samples = 7.0 * machine::kCyclesPerToneTick / kCyclesPerSample;  // 575.9
  std::vector<Edge> high;
  std::vector<Edge> low;
  for (const Edge& edge : edges) {
    if (edge.kind != EdgeKind::Rise && edge.kind != EdgeKind::Fall) continue;
    if (edge.position < onset + note_samples)
      high.push_back(edge);
    else if (edge.position < onset + 2 * note_samples)
      low.push_back(edge);
  }
  ASSERT_GE(high.size(), 4u);
  ASSERT_GE(low.size(), 2u);
  const double high_half = sound_test::MeanSpacing(high);
  const double low_half = sound_test::MeanSpacing(low);
  EXPECT_NEAR(kSampleRateHz / (2 * high_half), 262.0, 1.0);
  EXPECT_NEAR(kSampleRateHz / (2 * low_half), 131.0, 1.0);
  const double change = sound_test::PitchChangeBetween(high.back().position, low.front().position,
                                                       high_half, low_half);
  EXPECT_NEAR(change - onset, note_samples, 2.0);
  // All sixteen notes sound back to back, with no drop-out, and then the sound stops; the rate
  // may have been nudged by a fraction of a percent meanwhile.
  const auto silences = std::count_if(edges.begin(), edges.end(), [](const Edge& edge) {
    return edge.kind == EdgeKind::Onset || edge.kind == EdgeKind::Offset;
  });
  EXPECT_EQ(silences, 2);
  EXPECT_EQ(edges.back().kind, EdgeKind::Offset);
  EXPECT_NEAR(edges.back().position - onset, 16 * note_samples, 0.005 * 16 * note_samples);
#endif
}

// SDL's audio would install SIGINT and SIGTERM handlers that only post a quit event; once the
// program's own handling ended, Ctrl-C did nothing. The signals stay as the program set them.
TEST(SoundDevice, SdlLeavesTheSignalsToTheProgram) {
#if !PLATFORM_SOUND_HAS_SDL
  GTEST_SKIP() << "built without SDL2: there is no sound device to test";
#elif defined(_WIN32)
  GTEST_SKIP() << "Windows has no such signals: the console's stops reach the program's own "
                  "control handler";
#else
  const fs::path file =
      fs::temp_directory_path() / ("sound-signal-test-" + std::to_string(getpid()) + ".raw");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.string().c_str(), 1);
  struct sigaction before_int {
  }, before_term{};
  sigaction(SIGINT, nullptr, &before_int);
  sigaction(SIGTERM, nullptr, &before_term);
  ASSERT_EQ(before_int.sa_handler, SIG_DFL);

  StopSignal stop;
  clocks::SystemWallClock wall;
  clocks::LiveClock clock(stop, wall);
  RecordFeed feed;
  LiveRenderer renderer(clock, feed);
  SdlAudioDevice device;
  const Result<> opened = device.Open(renderer);
  ASSERT_TRUE(opened) << opened.error().message;
  device.Start();
  struct sigaction during_int {
  }, during_term{};
  sigaction(SIGINT, nullptr, &during_int);
  sigaction(SIGTERM, nullptr, &during_term);
  device.Close();
  fs::remove(file);
  EXPECT_EQ(during_int.sa_handler, before_int.sa_handler);
  EXPECT_EQ(during_term.sa_handler, before_term.sa_handler);
#endif
}

// The player's pause through the same live path: the show thread (here the test) sleeps in its
// clock call while a display thread holds the pause. The file is silent while paused, and the
// note that sounded goes on at the same pitch: the sound comes back exactly on the timeline, so
// the rate is not steered to catch up (before, it was: 4 cents flat for a second).
TEST(SoundDevice, DiskDriverIsSilentWhilePausedAndTheNoteGoesOnAtItsPitch) {
#if !PLATFORM_SOUND_HAS_SDL
  GTEST_SKIP() << "built without SDL2: there is no sound device to test";
#else
  DiskPlayerRun run("sound-pause-test");
  machine::TonePlayer& player = run.player;
  clocks::LiveClock& clock = run.clock;
  PlayerControl& control = run.control;
  player.PlayMusic("t 120");
  player.PlayMusic("mb");
  player.PlayMusic("o 2 a2");  // 440 Hz for a second
  const int64_t note_end = player.timeline_end_cycles();
  static constexpr auto kPaused = std::chrono::milliseconds(600);
  std::thread display([&control] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    control.Set(PlayState::Paused);
    std::this_thread::sleep_for(kPaused);
    control.Set(PlayState::Playing);
  });
  // The show thread: a clock call every millisecond, as the scenes make them.
  while (clock.NowCycles() < note_end + LiveRenderer::kLatencyCycles + machine::kTimerHz / 10) {
    clock.Spend(machine::Cost::PumpCall);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  display.join();
  const std::vector<float> wave = run.StopAndRead();
  EXPECT_EQ(run.sound.stats().resyncs, 0u);
  // The longest run of exact zeros inside the note is the pause (a band-limited wave is never
  // exactly 0 for long while it sounds).
  const auto first_sound =
      std::find_if(wave.begin(), wave.end(), [](float x) { return x != 0.0f; });
  ASSERT_NE(first_sound, wave.end());
  std::size_t run_start = 0, run_length = 0;
  for (std::size_t i = static_cast<std::size_t>(first_sound - wave.begin()); i < wave.size();) {
    std::size_t j = i;
    while (j < wave.size() && wave[j] == 0.0f) ++j;
    if (j - i > run_length && j < wave.size()) {
      run_start = i;
      run_length = j - i;
    }
    i = j + 1;
  }
  const double paused_samples = kSampleRateHz * 0.6;
  EXPECT_NEAR(static_cast<double>(run_length), paused_samples, 0.05 * kSampleRateHz)
      << "silent while paused";

  const std::vector<Edge> edges = sound_test::FindEdges(wave, kToneLevel);
  ASSERT_GE(edges.size(), 4u);
  ASSERT_EQ(edges.front().kind, EdgeKind::Onset);
  // The pitch over the last 150 ms before the fade and the first 150 ms after the fade-in: the
  // same, but for the device's own drift (the disk driver runs 0.65 % fast), which the steering
  // follows slowly either way. Steered back onto the timeline, it was 1.3 to 1.9 cents off in 3
  // runs of 5 (the rest, the steering had not yet taken hold).
  constexpr double kWindow = 0.15 * kSampleRateHz;
  const double stop_at = static_cast<double>(run_start) - kFadeSamples;
  const double resumed_at = static_cast<double>(run_start + run_length) + kFadeSamples;
  const std::vector<Edge> before = sound_test::EdgesBetween(edges, stop_at - kWindow, stop_at);
  const std::vector<Edge> after = sound_test::EdgesBetween(edges, resumed_at, resumed_at + kWindow);
  ASSERT_GE(before.size(), 100u);
  ASSERT_GE(after.size(), 100u);
  for (const Edge& edge : after)
    ASSERT_TRUE(edge.kind == EdgeKind::Rise || edge.kind == EdgeKind::Fall);
  const double cents =
      1200.0 * std::log2(sound_test::MeanSpacing(before) / sound_test::MeanSpacing(after));
  EXPECT_NEAR(cents, 0.0, 1.0) << "pitch after the pause against before, in cents";
  std::fprintf(stderr, "pitch after the pause: %+.2f cents\n", cents);
  // One note around the pause, as long as it is but for what the return skips: the timeline's
  // stretch between the callback the pause fell in and the first one after it, a buffer at most.
  ASSERT_EQ(edges.back().kind, EdgeKind::Offset);
  const double note_samples = machine::TonePlayer::DurationsFor(120, 2).sound_ticks *
                              machine::kCyclesPerToneTick / kCyclesPerSample;
  const double heard =
      edges.back().position - edges.front().position - static_cast<double>(run_length);
  EXPECT_LE(heard, note_samples + 100.0);
  EXPECT_GE(heard, note_samples - SdlAudioDevice::kBufferFrames - 100.0);
#endif
}

// Jumps through the same live path, the way the player makes them: the clock starts over (the
// timeline held at 0), the sound is told, the clock goes on. At the target a note of 12 ticks
// (20.6 ms, as an act's first), a rest of 12, then a long note: the first note must begin where
// the timeline puts it, 24 ticks before the long one, and last its length, however the disk
// driver's buffers fall against the jump. Before, the sound started at the first buffer past
// the target, up to 21.3 ms late: the note cut short or lost.
TEST(SoundDevice, DiskDriverStartsTheNoteAtAJumpsTargetOnTime) {
#if !PLATFORM_SOUND_HAS_SDL
  GTEST_SKIP() << "built without SDL2: there is no sound device to test";
#else
  DiskPlayerRun run("sound-jump-test");
  machine::TonePlayer& player = run.player;
  player.PlayMusic("t 120");
  player.PlayMusic("mb");
  player.PlayMusic("o 1 c1");  // 131 Hz, sounding when the first jump comes

  constexpr int32_t kShortTicks = 12;
  constexpr int32_t kLongTicks = 60;
  const std::array<machine::ToneRecord, 3> target = {
      machine::ToneRecord{.start_cycles = 0, .pitch_hz = 880, .duration_ticks = kShortTicks},
      machine::ToneRecord{.start_cycles = kShortTicks * machine::kCyclesPerToneTick,
                          .pitch_hz = 0,
                          .duration_ticks = kShortTicks,
                          .kind = machine::RecordKind::Pause},
      machine::ToneRecord{.start_cycles = 2 * kShortTicks * machine::kCyclesPerToneTick,
                          .pitch_hz = 440,
                          .duration_ticks = kLongTicks}};
  constexpr int kJumps = 5;
  for (int jump = 0; jump < kJumps; ++jump) {
    // A different phase against the device's buffers each time.
    std::this_thread::sleep_for(std::chrono::microseconds(250'000 + 3'700 * jump));
    run.clock.StartOver();
    run.sound.Jump(0, target);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    run.clock.GoOnPaced();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const std::vector<float> wave = run.StopAndRead();
  EXPECT_EQ(run.sound.Notes(), std::vector<std::string>{});
  std::vector<Edge> onsets;
  for (const Edge& edge : sound_test::FindEdges(wave, kToneLevel)) {
    if (edge.kind == EdgeKind::Onset || edge.kind == EdgeKind::Offset) onsets.push_back(edge);
  }
  const double tick_samples = machine::kCyclesPerToneTick / kCyclesPerSample;
  const double long_samples = kLongTicks * tick_samples;
  int found = 0;
  for (std::size_t i = 0; i + 1 < onsets.size(); ++i) {
    // Each long note, and the stretch of sound just before it.
    if (onsets[i].kind != EdgeKind::Onset || onsets[i + 1].kind != EdgeKind::Offset) continue;
    if (std::abs(onsets[i + 1].position - onsets[i].position - long_samples) > 48.0) continue;
    ++found;
    ASSERT_GE(i, 2u);
    const Edge& short_on = onsets[i - 2];
    const Edge& short_off = onsets[i - 1];
    ASSERT_EQ(short_on.kind, EdgeKind::Onset);
    ASSERT_EQ(short_off.kind, EdgeKind::Offset);
    const double early_ms =
        (onsets[i].position - short_on.position - 2 * kShortTicks * tick_samples) /
        (kSampleRateHz / 1'000.0);
    std::fprintf(stderr, "jump %d: the target's note begins %+.3f ms from its place\n", found,
                 -early_ms);
    EXPECT_NEAR(early_ms, 0.0, 1.0) << "jump " << found;
    EXPECT_NEAR(short_off.position - short_on.position, kShortTicks * tick_samples, 48.0)
        << "jump " << found;
  }
  EXPECT_EQ(found, kJumps);
#endif
}

TEST(SoundDevice, FailureToOpenIsOneNoteAndTheShowPlaysOnSilently) {
  // With SDL, a driver that does not exist; without it, the device never opens.
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  StopSignal stop;
  clocks::SystemWallClock wall;
  clocks::LiveClock clock(stop, wall);
#if PLATFORM_SOUND_HAS_SDL
  LiveSoundOutput sound(clock, std::make_unique<SdlAudioDevice>());
#else
  NoSoundOutput sound;
#endif
  sound.Open();
  // The device thread finds out at once; the show would be running meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sound.Notes().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sound.Stop();  // nothing to close, and no wait
  const std::vector<std::string> notes = sound.Notes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].rfind("no sound: ", 0), 0u) << notes[0];
  EXPECT_GT(notes[0].size(), std::string("no sound: ").size()) << "the reason is given";
  EXPECT_EQ(notes[0].find('\n'), std::string::npos) << notes[0];
  EXPECT_FALSE(sound.stats().played);
}

}  // namespace
}  // namespace platform::sound
