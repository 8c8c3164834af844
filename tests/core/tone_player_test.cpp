#include "machine/tone_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/fatal_error.h"
#include "machine/simulated_clock.h"
#include "tests/support/tone_recorder.h"

namespace {

using machine::kCyclesPerToneTick;
using machine::RecordKind;
using machine::ToneRecord;

constexpr int64_t Ticks(int64_t ticks) {
  return ticks * kCyclesPerToneTick;
}

class TonePlayerTest : public ::testing::Test {
 protected:
  TonePlayerTest() { player.SetListener(&recorder); }

  void Play(const std::vector<std::string>& strings) {
    for (const std::string& s : strings) player.PlayMusic(s);
  }

  machine::SimulatedClock clock;
  machine::TonePlayer player{clock};
  test_support::ToneRecorder recorder;
};

TEST_F(TonePlayerTest, ReadsBlanksAnywhereAndLettersOfEitherCase) {
  struct Case {
    std::vector<std::string> strings;
    int tempo = 0;
    int octave = 0;
    std::vector<int32_t> pitches_hz;
  };
  const std::vector<Case> cases = {
      {{"t 220"}, 220, 4, {}},
      {{"T220"}, 220, 4, {}},
      {{" t 2 2 0 "}, 220, 4, {}},
      {{"mb", "t 140", "o 2", "a64"}, 140, 2, {440}},
      {{"MB", "T140", "O2", "A 6 4"}, 140, 2, {440}},
      {{"mb t140 o2 a64"}, 140, 2, {440}},
      {{"mbo3a+64A+64a + 64"}, 120, 3, {932, 932, 932}},
      {{"mb", "o1", "c64d64e64f64g64a64b64"}, 120, 1, {131, 147, 165, 175, 196, 220, 247}},
  };
  for (const Case& c : cases) {
    machine::SimulatedClock case_clock;
    machine::TonePlayer case_player(case_clock);
    test_support::ToneRecorder case_recorder;
    case_player.SetListener(&case_recorder);
    for (const std::string& s : c.strings) case_player.PlayMusic(s);
    SCOPED_TRACE(c.strings.front());
    EXPECT_EQ(case_player.tempo(), c.tempo);
    EXPECT_EQ(case_player.octave(), c.octave);
    std::vector<int32_t> pitches;
    for (const ToneRecord& r : case_recorder.records) {
      if (r.kind == RecordKind::Note) pitches.push_back(r.pitch_hz);
    }
    EXPECT_EQ(pitches, c.pitches_hz);
    // One listener call per string, with the string exactly as given.
    EXPECT_EQ(case_recorder.Strings(), c.strings);
  }
}

TEST_F(TonePlayerTest, PitchesAreTheTopOctaveHalvedToTheNearestHertz) {
  constexpr std::array<int, 12> kTopOctaveHz = {4186, 4435, 4699, 4978, 5274, 5588,
                                                5920, 6272, 6645, 7040, 7459, 7902};
  constexpr std::array<const char*, 12> kNotes = {"c",  "c+", "d",  "d+", "e",  "f",
                                                  "f+", "g",  "g+", "a",  "a+", "b"};
  player.PlayMusic("mb");
  for (int octave = 0; octave <= 6; ++octave) {
    for (std::size_t i = 0; i < kNotes.size(); ++i) {
      recorder.Clear();
      player.PlayMusic("o" + std::to_string(octave) + kNotes[i] + "64");
      ASSERT_FALSE(recorder.records.empty());
      // Halves go up.
      const auto expected =
          static_cast<int32_t>(std::floor(kTopOctaveHz[i] / std::pow(2.0, 6 - octave) + 0.5));
      EXPECT_EQ(recorder.records[0].pitch_hz, expected) << "o" << octave << kNotes[i];
    }
  }
  EXPECT_EQ(machine::TonePlayer::PitchHz(9, 2), 440);
  EXPECT_EQ(machine::TonePlayer::PitchHz(9, 1), 220);
  EXPECT_EQ(machine::TonePlayer::PitchHz(10, 3), 932);
  EXPECT_EQ(machine::TonePlayer::PitchHz(0, 1), 131);  // the lowest the show plays
}

TEST_F(TonePlayerTest, DurationsFollowTheTempo) {
  struct Case {
    int tempo = 0;
    int length = 0;
    int32_t sound_ticks = 0;
    int32_t gap_ticks = 0;
    int32_t pause_ticks = 0;
  };
  const std::vector<Case> cases = {
      {220, 64, 7, 0, 9}, {140, 64, 12, 1, 15},       {120, 4, 262, 37, 300},
      {255, 64, 6, 0, 7}, {32, 1, 3'937, 562, 4'500}, {220, 1, 571, 81, 654},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tempo " << c.tempo << " length " << c.length);
    recorder.Clear();
    const std::string n = std::to_string(c.length);
    // Foreground waits each string out, so every note starts on a quiet player.
    Play({"mf", "o2", "t" + std::to_string(c.tempo), "c" + n, "p" + n});
    std::vector<ToneRecord> expected = {{0, 262, c.sound_ticks, RecordKind::Note}};
    if (c.gap_ticks > 0) expected.push_back({0, 0, c.gap_ticks, RecordKind::Gap});
    expected.push_back({0, 0, c.pause_ticks, RecordKind::Pause});
    ASSERT_EQ(recorder.records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(recorder.records[i].pitch_hz, i == 0 ? 262 : 0);
      EXPECT_EQ(recorder.records[i].duration_ticks, expected[i].duration_ticks) << i;
      EXPECT_EQ(recorder.records[i].kind, expected[i].kind) << i;
      if (i > 0) {
        EXPECT_EQ(recorder.records[i].start_cycles, recorder.records[i - 1].end_cycles());
      }
    }
    const auto durations = machine::TonePlayer::DurationsFor(c.tempo, c.length);
    EXPECT_EQ(durations.sound_ticks, c.sound_ticks);
    EXPECT_EQ(durations.gap_ticks, c.gap_ticks);
    EXPECT_EQ(durations.pause_ticks, c.pause_ticks);
  }
}

TEST_F(TonePlayerTest, QueuedNotesCountsNotesAndPausesNotYetBegun) {
  Play({"mb", "t 140", "o2"});
  player.PlayMusic("c64");  // sounds at once: 12 ticks, then a gap of 1
  player.PlayMusic("d64");  // starts at tick 13
  player.PlayMusic("p64");  // starts at tick 26
  struct Step {
    int64_t now_cycles = 0;
    int16_t waiting = 0;
  };
  const std::vector<Step> steps = {
      {0, 2},          // neither the sounding note nor its gap counts
      {Ticks(12), 2},  // the gap has begun; it never counted
      {Ticks(13) - 1, 2},
      {Ticks(13), 1},  // a record has begun once its start is reached
      {Ticks(26) - 1, 1},
      {Ticks(26), 0},
      {Ticks(1'000), 0},
  };
  for (const Step& step : steps) {
    clock.WaitUntil(step.now_cycles);
    EXPECT_EQ(player.QueuedNotes(), step.waiting) << "at " << step.now_cycles;
  }
  // Queued after the player ran dry, a note starts now.
  recorder.Clear();
  player.PlayMusic("e64");
  EXPECT_EQ(recorder.records.at(0).start_cycles, Ticks(1'000));
  EXPECT_EQ(player.QueuedNotes(), 0);
}

TEST_F(TonePlayerTest, AFullQueueWaitsForTheStartOfTheNextRecordNotYetBegun) {
  Play({"mb", "t 220"});
  // The first pause begins at once; the next 38 fill the queue without waiting.
  for (int i = 0; i < 39; ++i) player.PlayMusic("p64");
  EXPECT_EQ(clock.NowCycles(), 0);
  EXPECT_EQ(player.QueuedNotes(), 38);
  player.PlayMusic("p64");
  EXPECT_EQ(clock.NowCycles(), Ticks(9));
  EXPECT_EQ(recorder.plays.back().now_cycles, 0);  // the call is traced at its entry
  player.PlayMusic("p64");
  EXPECT_EQ(clock.NowCycles(), Ticks(18));
  EXPECT_EQ(player.QueuedNotes(), 38);
  // Waiting changes no start: the records stay back to back.
  EXPECT_EQ(recorder.records.back().start_cycles, Ticks(40 * 9));

  // A note's gap is a record of its own and waits for room by itself.
  machine::SimulatedClock gap_clock;
  machine::TonePlayer gap_player(gap_clock);
  gap_player.PlayMusic("mb");
  gap_player.PlayMusic("t 140");
  gap_player.PlayMusic("c64");  // the note begins at once, its gap (tick 12) waits: 1 record
  for (int i = 0; i < 18; ++i) gap_player.PlayMusic("c64");  // 37 records
  EXPECT_EQ(gap_clock.NowCycles(), 0);
  gap_player.PlayMusic("c64");  // the note makes 38, its gap waits for the first gap to begin
  EXPECT_EQ(gap_clock.NowCycles(), Ticks(12));
}

TEST_F(TonePlayerTest, ForegroundWaitsUntilTheMusicEndsBackgroundReturnsAtOnce) {
  player.PlayMusic("t 220");  // queues nothing, waits for nothing
  EXPECT_EQ(clock.NowCycles(), 0);
  player.PlayMusic("c64");
  EXPECT_EQ(clock.NowCycles(), Ticks(7));
  player.PlayMusic("c64 p64");
  EXPECT_EQ(clock.NowCycles(), Ticks(7 + 7 + 9));

  Play({"mb", "t 140"});
  EXPECT_EQ(clock.NowCycles(), Ticks(23));
  player.PlayMusic("c64");
  EXPECT_EQ(clock.NowCycles(), Ticks(23));
  EXPECT_EQ(player.mode(), machine::PlayMode::Background);

  player.PlayMusic("mf");
  player.PlayMusic("p64");  // waits out the note and gap queued before it, then itself
  EXPECT_EQ(clock.NowCycles(), Ticks(23 + 13 + 15));
  EXPECT_EQ(player.mode(), machine::PlayMode::Foreground);
}

// A live clock as the player sees it: time moves on between any two readings.
class ClockMovingOnEveryRead : public machine::Clock {
 public:
  int64_t NowCycles() override { return now_cycles_++; }
  void Spend(machine::Cost) override {}
  int32_t TimeOfDayHundredths() override { return 0; }
  void WaitUntil(int64_t cycles) override { now_cycles_ = std::max(now_cycles_, cycles); }

 private:
  int64_t now_cycles_ = 1'000;
};

TEST(TonePlayerOnAMovingClock, ACallsRecordsStartAtItsPlayInstantAndChainFromThere) {
  ClockMovingOnEveryRead clock;
  machine::TonePlayer player(clock);
  test_support::ToneRecorder recorder;
  player.SetListener(&recorder);
  // Each call's records must follow from its play line alone: the first at the play instant
  // when the player is dry, or at the end of the last record before; the rest back to back.
  const auto expect_chained_from = [&](int64_t first_start_cycles, const char* call) {
    SCOPED_TRACE(call);
    ASSERT_FALSE(recorder.records.empty());
    EXPECT_EQ(recorder.records[0].start_cycles, first_start_cycles);
    for (std::size_t i = 1; i < recorder.records.size(); ++i) {
      EXPECT_EQ(recorder.records[i].start_cycles, recorder.records[i - 1].end_cycles()) << i;
    }
  };

  player.PlayMusic("mb t140 o2 c64 d64 p64");  // a note, its gap, a note, its gap, a pause
  ASSERT_EQ(recorder.records.size(), 5u);
  expect_chained_from(recorder.plays.at(0).now_cycles, "the first call");
  const int64_t first_end_cycles = recorder.records.back().end_cycles();

  clock.WaitUntil(first_end_cycles + Ticks(100));  // the player runs dry
  recorder.Clear();
  player.PlayMusic("e64 p64");
  expect_chained_from(recorder.plays.at(0).now_cycles, "after the player ran dry");
  const int64_t second_end_cycles = recorder.records.back().end_cycles();

  recorder.Clear();
  player.PlayMusic("f64 g64");  // the pause before it has not begun: these queue behind it
  expect_chained_from(second_end_cycles, "behind records still waiting");
  // The first "e" sounds; its gap does not count; the pause and both notes wait.
  EXPECT_EQ(player.QueuedNotes(), 3);

  // A foreground call ends at the end of its music, and the next call starts from there.
  recorder.Clear();
  player.PlayMusic("mf p64");
  const int64_t foreground_end_cycles = recorder.records.back().end_cycles();
  EXPECT_GE(clock.NowCycles(), foreground_end_cycles);
  recorder.Clear();
  player.PlayMusic("mb c64");
  expect_chained_from(recorder.plays.at(0).now_cycles, "after a foreground call");
  EXPECT_GE(recorder.plays.at(0).now_cycles, foreground_end_cycles);
}

TEST_F(TonePlayerTest, RefusesWhatItCannotPlay) {
  const std::vector<std::string> refused = {
      "o7", "o-1", "o",   "o 9 9", "t31",  "t256", "t",    "t-140", "c0",  "c65", "c",
      "c+", "p0",  "p65", "p",     "b+64", "e+64", "B+64", "E+64",  "h4",  "x",   "l4",
      "n4", "m",   "mx",  "c64q",  "<",    ">",    "#",    "c-4",   "p-4",
  };
  player.PlayMusic("mb");
  for (const std::string& s : refused) {
    try {
      player.PlayMusic(s);
      ADD_FAILURE() << "'" << s << "' was played";
    } catch (const machine::FatalError& error) {
      EXPECT_EQ(error.message(), machine::kIllegalFunctionCall) << s;
    }
  }
  // The ends of every range are fine.
  for (const std::string_view s : {"o0", "o6", "t32", "t255", "c1", "c64", "p1", "p64", "g+64"}) {
    EXPECT_NO_THROW(player.PlayMusic(s)) << s;
  }
}

}  // namespace
