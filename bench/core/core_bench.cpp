// Benchmarks of the core on the simulated machine: the voice expansion, the pump, each scene,
// the fade, the whole show, and a jump of the player.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/player.h"
#include "app/simulated_run.h"
#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "music/song_book.h"
#include "music/voice_expansion.h"
#include "platform/clocks/steady_clock.h"
#include "platform/clocks/wall_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "show/show.h"
#include "tests/support/scripted_clock.h"

namespace {

using machine::kCyclesPerToneTick;

// Everything a show needs, on the simulated machine, with no listener and no observer. The
// screen is as the program finds it; the scene benchmarks switch it to 80 x 50 first.
struct Machine {
  enum class Mode { AsFound, Text };
  explicit Machine(Mode mode = Mode::Text) {
    if (mode == Mode::Text) screen.SetTextMode(80, 50);
  }
  machine::SimulatedClock clock;
  machine::TonePlayer player{clock};
  machine::TextScreen screen;
  music::MusicSequencer music{player, clock};
  show::Show show{screen, music, clock};
};

std::pair<std::string, std::string> SongSources(int song) {
  switch (song) {
    case 1: {
      const std::string text =
          std::string(music::kSong1FirstHalf) + std::string(music::kSong1SecondHalf);
      return {text, text};
    }
    case 2: {
      const std::string text =
          std::string(music::kSong2FirstHalf) + std::string(music::kSong2SecondHalf);
      return {text, text};
    }
    case 3:
      return {std::string(music::kSong3), std::string(music::kSong3)};
    default:
      return {std::string(music::kSong4Melody), std::string(music::kSong4Drone)};
  }
}

void BM_ExpandVoices(benchmark::State& state) {
  const auto [source1, source2] = SongSources(static_cast<int>(state.range(0)));
  std::size_t slots = 0;
  for (auto _ : state) {
    std::string a = source1;
    std::string b = source2;
    std::string voice1;
    std::string voice2;
    music::ExpandVoices(a, b, voice1, voice2);
    benchmark::DoNotOptimize(voice1.data());
    benchmark::DoNotOptimize(voice2.data());
    slots = voice1.size();
  }
  state.counters["slots"] = static_cast<double>(slots);
}
BENCHMARK(BM_ExpandVoices)->DenseRange(1, 4)->ArgName("song");

// The call the scenes make most: four or more notes wait, so it issues "mb" and returns. The
// player's clock stands still so the queue never drains; the pump is still charged its tone tick
// on a simulated clock of its own.
void BM_PumpMusicWhileNotesWait(benchmark::State& state) {
  machine::SimulatedClock player_clock;
  machine::SimulatedClock pump_clock;
  machine::TonePlayer player(player_clock);
  music::MusicSequencer music(player, pump_clock);
  music.SetUpSong(1);
  music.PumpMusic();
  const int16_t pos = music.musicPos;
  for (auto _ : state) music.PumpMusic();
  if (music.musicPos != pos || player.QueuedNotes() < 4)
    state.SkipWithError("the pump issued a slot");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpMusicWhileNotesWait);

// A call that issues exactly one slot: between calls the player moves on by two 7-tick notes, so
// every call finds three waiting and adds a slot of two. Notes only: "o 2", "c64", "o 1", "c64".
void BM_PumpMusicIssuingASlot(benchmark::State& state) {
  Machine m;
  std::string melody;
  for (int i = 0; i < 100; ++i) melody += "c64d64e64f64g64a64b64";
  m.music.LoadVoices(220, 2, 1, melody, melody);
  const auto length = static_cast<int64_t>(m.music.voice1Slices.size());
  m.music.PumpMusic();  // three slots, five notes waiting
  const int64_t first = m.music.musicPos;
  for (auto _ : state) {
    m.clock.WaitUntil(m.clock.NowCycles() + 13 * kCyclesPerToneTick);  // the pump adds the 14th
    m.music.PumpMusic();
    m.music.musicDone = 0;  // the song goes round again
  }
  const int64_t issued = static_cast<int64_t>(state.iterations());
  if (m.music.musicPos != (first + issued) % length) state.SkipWithError("not one slot a call");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpMusicIssuingASlot);

// The pump as the scenes drive it: one call a tone tick, songs 1 to 4 over and over.
void BM_PumpMusicThroughTheSongs(benchmark::State& state) {
  Machine m;
  int16_t song = 1;
  m.music.SetUpSong(song);
  for (auto _ : state) {
    m.music.PumpMusic();
    if (m.music.musicDone != 0) {
      m.music.musicDone = 0;
      song = static_cast<int16_t>(song % 4 + 1);
      m.music.SetUpSong(song);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PumpMusicThroughTheSongs);

// Each scene through its own act's song, from a fresh machine; "step" is the time of one step
// (for the particles one pass of 2,000), set-up included. The greeting's figure includes its
// three-second wait, some 56,000 clock readings.
void BM_SceneStep(benchmark::State& state) {
  const auto act = static_cast<int16_t>(state.range(0));
  double steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<Machine>();
    m->music.SetUpSong(act);
    state.ResumeTiming();
    switch (act) {
      case 1:
        m->show.GreetingScene();
        break;
      case 2:
        m->show.ColourBandScene();
        break;
      case 3:
        m->show.CyclingBlocksScene();
        break;
      default:
        m->show.ParticleScene();
        break;
    }
    const auto draws = static_cast<double>(m->show.random().draws());
    steps += act == 1   ? draws / 3
             : act == 2 ? draws / 3'922
             : act == 3 ? draws
                        : (draws - 4'000) / 4'000;
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
  state.counters["steps"] = benchmark::Counter(steps, benchmark::Counter::kAvgIterations);
  state.counters["step"] =
      benchmark::Counter(steps, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SceneStep)->DenseRange(1, 4)->ArgName("act")->Unit(benchmark::kMillisecond);

// The greeting's opening wait on the simulated clock: the clock read until three seconds of
// timer steps have gone by.
void BM_WaitThreeSeconds(benchmark::State& state) {
  Machine m;
  for (auto _ : state) m.show.WaitSeconds(3);
}
BENCHMARK(BM_WaitThreeSeconds)->Unit(benchmark::kMicrosecond);

// One frame of the colour band alone: 3,922 draws, 3,920 colour changes and prints, one pump.
void BM_ColourBandFrame(benchmark::State& state) {
  Machine m;
  m.music.SetUpSong(2);
  for (auto _ : state) {
    m.music.musicDone = -1;  // one step, then the scene returns
    m.show.ColourBandScene();
  }
  state.SetItemsProcessed(state.iterations() * 3'920);
}
BENCHMARK(BM_ColourBandFrame)->Unit(benchmark::kMicrosecond);

// The whole fade: sixteen in-place passes over 4,000 attributes, each written back and followed
// by its pause. With a clock that moves at every reading each pause is two readings, so the
// figure is the blur's; on the simulated clock each pause spins through one timer step (about
// 1,000 readings). "pass" is a sixteenth of the fade.
void BM_BlurFade(benchmark::State& state) {
  const bool simulated = state.range(0) == 1;
  Machine m;
  test_support::ScriptedClock jumping({0, 5}, test_support::ScriptedClock::Script::Cycle);
  machine::Clock& clock = simulated ? static_cast<machine::Clock&>(m.clock) : jumping;
  show::Show show(m.screen, m.music, clock);
  for (auto _ : state) {
    state.PauseTiming();
    for (int offset = 1; offset < machine::kCellBytes; offset += 2) {
      m.screen.WriteCellByte(offset, offset % 251);
    }
    state.ResumeTiming();
    show.BlurFade();
    // The jumping clock counts its readings; keep it far from its limit.
    if (!simulated && jumping.reads() > 900'000) state.SkipWithError("clock script too short");
  }
  state.counters["pass"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 16,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BlurFade)->Arg(0)->Arg(1)->ArgName("simulated_clock")->Unit(benchmark::kMicrosecond);

// The whole show on the simulated machine: with its trace written to a null sink, and with no
// listener at all.
void BM_WholeShowTrace(benchmark::State& state) {
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) {
    state.SkipWithError("no /dev/null");
    return;
  }
  for (auto _ : state) {
    if (app::RunSimulatedTrace(sink) != 0) state.SkipWithError("the show failed");
  }
  std::fclose(sink);
}
BENCHMARK(BM_WholeShowTrace)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_WholeShow(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto m = std::make_unique<Machine>(Machine::Mode::AsFound);
    state.ResumeTiming();
    benchmark::DoNotOptimize(m->show.RunShow());
    state.PauseTiming();
    m.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WholeShow)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Unwinds a jump's run at the switch, where the jump is told.
struct Reached {};
class StopAtTheSwitch final : public app::JumpListener {
 public:
  void OnJump(const app::Jump&) override { throw Reached{}; }
};

// The benchmarks' jump targets: 2 to 4, an act's start; 5, two seconds into act 4; 6, past the
// end of the show; 7, act 2's end (a second and a half before act 3's start), the farthest from
// an act's start.
app::JumpTarget JumpTargetFor(int64_t arg, const app::ShowMap& map) {
  constexpr int64_t kSecond = machine::kTimerHz;
  switch (arg) {
    case 5:
      return app::JumpTarget::At(map.act_start_cycles[3] + 2 * kSecond);
    case 6:
      return app::JumpTarget::At(map.end_cycles + 1);
    case 7:
      return app::JumpTarget::At(map.act_start_cycles[2] - 3 * kSecond / 2);
    default:
      return app::JumpTarget::StartOfAct(static_cast<int>(arg));
  }
}

// A jump of the steady player, from the key to the state reached: the show started over on a
// fresh machine and raced on the steady clock (and the player's own clock over it) to the
// target, as a run with a display does it. Timed to the switch, where the jump is told.
void BM_Jump(benchmark::State& state) {
  const app::JumpTarget target = JumpTargetFor(state.range(0), app::MapShow());
  platform::StopSignal stop;
  platform::clocks::SystemWallClock wall;
  platform::PlayerControl control(platform::Seeking::Exact);
  StopAtTheSwitch listener;
  for (auto _ : state) {
    state.PauseTiming();
    auto clock = std::make_unique<platform::clocks::SteadyClock>(stop, wall, &control);
    auto screen = std::make_unique<machine::TextScreen>();
    app::Player player(*clock, *screen, &control, {.jumps = &listener});
    state.ResumeTiming();
    try {
      player.Play(target);
      state.SkipWithError("the jump was never told");
    } catch (const Reached&) {
    }
  }
}
BENCHMARK(BM_Jump)->DenseRange(2, 7)->ArgName("target")->Unit(benchmark::kMillisecond);

// The same jumps made again by a player that has made one to the show's end before: each
// starts over from the latest act's start it kept on the way, not from the program's start.
void BM_JumpAgain(benchmark::State& state) {
  const app::ShowMap map = app::MapShow();
  const app::JumpTarget target = JumpTargetFor(state.range(0), map);
  platform::StopSignal stop;
  platform::clocks::SystemWallClock wall;
  platform::PlayerControl control(platform::Seeking::Exact);
  StopAtTheSwitch listener;
  platform::clocks::SteadyClock clock(stop, wall, &control);
  machine::TextScreen screen;
  app::Player player(clock, screen, &control, {.jumps = &listener});
  try {
    player.Play(app::JumpTarget::At(map.end_cycles + 1));
  } catch (const Reached&) {
  }
  for (auto _ : state) {
    try {
      player.Play(target);
      state.SkipWithError("the jump was never told");
    } catch (const Reached&) {
    }
  }
}
BENCHMARK(BM_JumpAgain)->DenseRange(2, 7)->ArgName("target")->Unit(benchmark::kMillisecond);

}  // namespace
