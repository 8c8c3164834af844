// The live and steady clocks on a wall clock the test moves by hand: waits end at their time,
// also across midnight; a stop is seen at the next clock call; the steady clock sleeps while it
// is ahead of the wall and re-anchors after falling behind instead of racing.
#include <cstdint>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "music/music_sequencer.h"
#include "platform/clocks/live_clock.h"
#include "platform/clocks/steady_clock.h"
#include "platform/clocks/wall_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "show/show.h"

namespace {

using machine::kTimerHz;

constexpr int64_t kSecondNs = 1'000'000'000;

class ManualWall : public platform::clocks::WallClock {
 public:
  int64_t NowNs() const noexcept override { return now_ns; }
  void SleepNs(int64_t ns) override {
    now_ns += ns;
    ++sleeps;
    if (on_sleep) on_sleep();
  }
  // A page's: frames drawn every `refresh_ns` of its wall time.
  std::optional<int64_t> NextFrameNs() const noexcept override {
    if (refresh_ns == 0) return std::nullopt;
    return now_ns - now_ns % refresh_ns + refresh_ns;
  }
  int64_t SleepSliceNs() const noexcept override { return slice_ns; }
  int64_t now_ns = 5 * kSecondNs;
  int64_t refresh_ns = 0;
  int64_t slice_ns = 10'000'000;
  int sleeps = 0;
  std::function<void()> on_sleep;
};

// A user who pauses now and goes on once `ns` of wall time have passed.
void PauseFor(ManualWall& wall, platform::PlayerControl& control, int64_t ns) {
  control.Set(platform::PlayState::Paused);
  const int64_t until = wall.now_ns + ns;
  wall.on_sleep = [&wall, &control, until] {
    if (wall.now_ns >= until) control.Set(platform::PlayState::Playing);
  };
}

// Just enough of a show to call its clock helpers.
struct ShowOn {
  explicit ShowOn(machine::Clock& clock)
      : player(clock), music(player, clock), show(screen, music, clock) {}
  machine::TonePlayer player;
  machine::TextScreen screen;
  music::MusicSequencer music;
  show::Show show;
};

TEST(TimeOfDay, CountsWholeTimerStepsAndWrapsAtMidnight) {
  struct Case {
    int64_t cycles_since_midnight;
    int32_t hundredths;
  };
  constexpr int64_t kStep = machine::kCyclesPerTimerStep;
  // Midnight falls within step 1,573,040; the readings reach 86,400.00 two steps later.
  const Case cases[] = {
      {0, 0},
      {kStep - 1, 0},  // the first step has not ended
      {kStep, 5},      // 54.9 ms
      {1'573'040 * kStep, 8'639'985},
      {1'573'042 * kStep, 8'639'996},
      {1'573'043 * kStep, 1},  // 86,400.01: the new day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::clocks::TimeOfDayHundredthsAt(c.cycles_since_midnight), c.hundredths)
        << c.cycles_since_midnight;
  }
}

TEST(LiveClock, WaitSecondsEndsOnTimeAcrossMidnightAndSleepsInsteadOfSpinning) {
  ManualWall wall;
  platform::StopSignal stop;
  // 23:59:58.5 local time.
  platform::clocks::LiveClock clock(stop, wall, (86'398 * kTimerHz) + kTimerHz / 2);
  ShowOn on(clock);
  const int64_t start_ns = wall.now_ns;
  on.show.WaitSeconds(3);
  const double waited_s = static_cast<double>(wall.now_ns - start_ns) / kSecondNs;
  // It ends at the first timer step whose reading is 3 s past the first one.
  EXPECT_GE(waited_s, 2.94);
  EXPECT_LE(waited_s, 3.06);
  // A few sleeps a timer step (18.2 steps a second, slices of at most 10 ms), not a spin.
  EXPECT_LT(wall.sleeps, 400);
  EXPECT_LT(on.show.ReadClock(), 2.0f) << "the clock should have passed midnight";
}

TEST(LiveClock, FadePauseLastsOneTimerStep) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::clocks::LiveClock clock(stop, wall, 43'200 * kTimerHz);
  ShowOn on(clock);
  const float t0 = on.show.ReadClock();
  const int64_t start_ns = wall.now_ns;
  while (static_cast<double>(on.show.ReadClock()) - t0 <= static_cast<double>(0.01f)) {
  }
  EXPECT_LE(wall.now_ns - start_ns, 56 * kSecondNs / 1000);
}

TEST(LiveClock, AStopIsSeenAtTheNextClockCall) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::clocks::LiveClock clock(stop, wall, 0);
  clock.Spend(machine::Cost::PumpCall);
  stop.Request(130);
  try {
    clock.Spend(machine::Cost::PumpCall);
    FAIL() << "no stop";
  } catch (const platform::StopRequested& request) {
    EXPECT_EQ(request.exit_status, 130);
  }
  // A wait sees it too, rather than sleeping to its end.
  EXPECT_THROW(clock.WaitUntil(clock.NowCycles() + 10 * kTimerHz), platform::StopRequested);
  EXPECT_LT(wall.now_ns, 6 * kSecondNs);
}

TEST(SteadyClock, KeepsVirtualTimeAndHoldsItToTheWall) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::clocks::SteadyClock steady(stop, wall);
  machine::SimulatedClock simulated;
  for (int i = 0; i < 1'000; ++i) {
    steady.Spend(machine::Cost::PumpCall);
    simulated.Spend(machine::Cost::PumpCall);
  }
  steady.Spend(machine::Cost::ClockRead);
  simulated.Spend(machine::Cost::ClockRead);
  // The same virtual time and time of day as the simulated machine...
  EXPECT_EQ(steady.NowCycles(), simulated.NowCycles());
  EXPECT_EQ(steady.TimeOfDayHundredths(), simulated.TimeOfDayHundredths());
  // ...reached no sooner than the wall clock allows, and within a millisecond of it.
  const int64_t virtual_ns = platform::clocks::NanosecondsFromCycles(steady.NowCycles());
  const int64_t wall_ns = wall.now_ns - 5 * kSecondNs;
  EXPECT_LE(virtual_ns - wall_ns, 1'000'000);
  EXPECT_GE(virtual_ns - wall_ns, 0);
  EXPECT_NEAR(static_cast<double>(steady.TimelineNowCycles()),
              static_cast<double>(steady.NowCycles()), kTimerHz / 1000.0);
}

// Where frames are drawn only at a refresh, the clock runs on to the next one rather than wake
// for each millisecond: every change is still made before the frame that first shows it and
// after the one before, and the page gets about one turn a frame instead of one a millisecond.
TEST(SteadyClock, WhereFramesComeAtARefreshItSleepsOnceAFrame) {
  constexpr int64_t kRefreshNs = 16'666'667;
  struct Case {
    int64_t refresh_ns;
    int64_t slice_ns;
    int fewest_sleeps;
    int most_sleeps;
  };
  // Natively a sleep whenever the show is a millisecond ahead (583 in this second); on
  // a page, whose sleeps are woken early when something is posted, one per 60 Hz frame.
  for (const Case c : {Case{0, 10'000'000, 500, 1'000}, Case{kRefreshNs, 100'000'000, 59, 61}}) {
    ManualWall wall;
    wall.refresh_ns = c.refresh_ns;
    wall.slice_ns = c.slice_ns;
    platform::StopSignal stop;
    platform::clocks::SteadyClock steady(stop, wall);
    const int64_t epoch_ns = wall.now_ns;
    while (steady.NowCycles() < kTimerHz) {
      steady.Spend(machine::Cost::PumpCall);
      const int64_t virtual_ns = platform::clocks::NanosecondsFromCycles(steady.NowCycles());
      const int64_t wall_ns = wall.now_ns - epoch_ns;
      if (c.refresh_ns == 0) {
        ASSERT_LT(virtual_ns - wall_ns, 1'000'000);
      } else {
        const int64_t next_frame_ns = *wall.NextFrameNs() - epoch_ns;
        ASSERT_LT(virtual_ns, next_frame_ns) << "at " << wall_ns << " ns";
        ASSERT_GE(virtual_ns, next_frame_ns - c.refresh_ns) << "at " << wall_ns << " ns";
      }
    }
    EXPECT_GE(wall.sleeps, c.fewest_sleeps) << "refresh " << c.refresh_ns << " ns";
    EXPECT_LE(wall.sleeps, c.most_sleeps) << "refresh " << c.refresh_ns << " ns";
  }
}

TEST(SteadyClock, FallingBehindReanchorsInsteadOfRacing) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::clocks::SteadyClock steady(stop, wall);
  for (int i = 0; i < 100; ++i) steady.Spend(machine::Cost::PumpCall);
  // The computer stalls for a second.
  wall.now_ns += kSecondNs;
  steady.Spend(machine::Cost::PumpCall);
  EXPECT_EQ(steady.reanchors(), 1);
  // From here on it is held to the wall again: 600 ticks (about 1 s) take about 1 s.
  const int64_t before_ns = wall.now_ns;
  for (int i = 0; i < 600; ++i) steady.Spend(machine::Cost::PumpCall);
  const int64_t expected_ns =
      platform::clocks::NanosecondsFromCycles(600 * machine::kCyclesPerToneTick);
  EXPECT_NEAR(static_cast<double>(wall.now_ns - before_ns), static_cast<double>(expected_ns),
              1.5e6);
  EXPECT_EQ(steady.reanchors(), 1);
}

// Paused, virtual time stands and the clock sleeps in its call, the timeline held where the
// show stood; going on, it re-anchors: the show goes on at once, neither racing nor waiting.
TEST(SteadyClock, APauseStopsVirtualTimeAndSleepsInTheCall) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::PlayerControl control(platform::Seeking::Exact);
  platform::clocks::SteadyClock steady(stop, wall, &control);
  for (int i = 0; i < 600; ++i) steady.Spend(machine::Cost::PumpCall);
  const int64_t paused_at = steady.NowCycles();
  bool held_meanwhile = true;
  PauseFor(wall, control, 3 * kSecondNs);
  const auto watch = wall.on_sleep;
  wall.on_sleep = [&] {
    held_meanwhile = held_meanwhile && steady.TimelineHeld() &&
                     steady.TimelineNowCycles() == paused_at + machine::kCyclesPerToneTick;
    watch();
  };
  const int sleeps_before = wall.sleeps;
  const int64_t wall_before = wall.now_ns;
  steady.Spend(machine::Cost::PumpCall);
  EXPECT_TRUE(held_meanwhile);
  EXPECT_GE(wall.now_ns - wall_before, 3 * kSecondNs);
  // Slices of 10 ms: a hundred wake-ups a second, no spin.
  EXPECT_LE(wall.sleeps - sleeps_before, 310);
  EXPECT_EQ(steady.NowCycles(), paused_at + machine::kCyclesPerToneTick);
  EXPECT_FALSE(steady.TimelineHeld());
  EXPECT_NEAR(static_cast<double>(steady.TimelineNowCycles()),
              static_cast<double>(steady.NowCycles()), kTimerHz / 1000.0);
  // Held to the wall from there: another 600 ticks take about their second.
  const int64_t resumed_ns = wall.now_ns;
  for (int i = 0; i < 600; ++i) steady.Spend(machine::Cost::PumpCall);
  EXPECT_NEAR(static_cast<double>(wall.now_ns - resumed_ns),
              static_cast<double>(
                  platform::clocks::NanosecondsFromCycles(600 * machine::kCyclesPerToneTick)),
              1.5e6);
  EXPECT_EQ(steady.reanchors(), 0) << "a pause is no lag";
}

// A command while paused ends the clock call with the timeline still held, for the player to
// act on; a stop ends the pause too.
TEST(SteadyClock, ACommandOrAStopEndsAPause) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::PlayerControl control(platform::Seeking::Exact);
  platform::clocks::SteadyClock steady(stop, wall, &control);
  steady.Spend(machine::Cost::PumpCall);
  control.Set(platform::PlayState::Paused);
  wall.on_sleep = [&] {
    if (wall.sleeps == 5) static_cast<void>(control.Post({platform::PlayerCommand::NextAct}));
  };
  steady.Spend(machine::Cost::PumpCall);
  EXPECT_EQ(wall.sleeps, 5);
  EXPECT_TRUE(steady.TimelineHeld());
  EXPECT_TRUE(control.command_pending());
  static_cast<void>(control.TakeCommand());
  wall.on_sleep = [&] {
    if (wall.sleeps == 8) stop.Request(130);
  };
  EXPECT_THROW(steady.Spend(machine::Cost::PumpCall), platform::StopRequested);
  EXPECT_EQ(wall.sleeps, 8);
}

// A start-over: virtual time from 0 again, racing without a sleep while the timeline holds
// where it stood; paced again from the state reached, anchored there.
TEST(SteadyClock, StartingOverRacesThenGoesOnPacedFromWhereItIs) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::clocks::SteadyClock steady(stop, wall);
  for (int i = 0; i < 600; ++i) steady.Spend(machine::Cost::PumpCall);
  const int64_t timeline_before = steady.TimelineNowCycles();
  steady.StartOver();
  EXPECT_EQ(steady.NowCycles(), 0);
  const int64_t wall_before = wall.now_ns;
  for (int i = 0; i < 6'000; ++i) steady.Spend(machine::Cost::PumpCall);  // about 10 s
  EXPECT_EQ(wall.now_ns, wall_before) << "racing sleeps";
  EXPECT_TRUE(steady.TimelineHeld());
  EXPECT_EQ(steady.TimelineNowCycles(), timeline_before);
  EXPECT_EQ(steady.TimeOfDayHundredths(),
            machine::SimulatedClock::HundredthsAt(6'000 * machine::kCyclesPerToneTick));
  steady.GoOnPaced();
  EXPECT_FALSE(steady.TimelineHeld());
  EXPECT_EQ(steady.TimelineNowCycles(), steady.NowCycles());
  steady.Spend(machine::Cost::PumpCall);
  EXPECT_LT(wall.now_ns - wall_before, 3'000'000) << "paced from there, not from the old anchor";
  EXPECT_EQ(steady.reanchors(), 0);
}

// Live, a pause is left out of the show's time and its time of day; a start-over is a new run
// from 0 whose time of day runs on.
TEST(LiveClock, APauseIsLeftOutAndAStartOverBeginsANewRun) {
  ManualWall wall;
  platform::StopSignal stop;
  platform::PlayerControl control(platform::Seeking::RestartOnly);
  platform::clocks::LiveClock clock(stop, wall, 43'200 * kTimerHz, &control);
  wall.now_ns += kSecondNs;
  const int64_t before = clock.NowCycles();
  const int32_t day_before = clock.TimeOfDayHundredths();
  EXPECT_NEAR(static_cast<double>(before), static_cast<double>(kTimerHz), 2.0);
  PauseFor(wall, control, 5 * kSecondNs);
  clock.Spend(machine::Cost::PumpCall);
  EXPECT_GE(wall.now_ns, 11 * kSecondNs);
  EXPECT_NEAR(static_cast<double>(clock.NowCycles()), static_cast<double>(before), 2.0);
  wall.now_ns += kSecondNs / 2;
  EXPECT_NEAR(static_cast<double>(clock.NowCycles()), 1.5 * kTimerHz, 2.0);
  EXPECT_LE(clock.TimeOfDayHundredths() - day_before, 60) << "the paused time of day left out";

  const int32_t day_at_restart = clock.TimeOfDayHundredths();
  clock.StartOver();
  EXPECT_EQ(clock.NowCycles(), 0);
  EXPECT_TRUE(clock.TimelineHeld());
  clock.GoOnPaced();
  wall.now_ns += kSecondNs / 4;
  EXPECT_NEAR(static_cast<double>(clock.NowCycles()), kTimerHz / 4.0, 2.0);
  EXPECT_GE(clock.TimeOfDayHundredths(), day_at_restart + 20);
}

}  // namespace
