// The player on the simulated machine with a scripted keyboard: the steady clock on a wall clock
// that only moves when the clock sleeps, and a user who presses keys at given wall times. Every
// run is checked against the simulated trace: pauses leave it as it is, and after each jump line
// the trace goes on exactly as the simulated one does from the instant jumped to.
#include "app/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/act_starts.h"
#include "app/trace_writer.h"
#include "machine/fatal_error.h"
#include "music/music_sequencer.h"
#include "platform/clocks/steady_clock.h"
#include "platform/clocks/wall_clock.h"
#include "platform/player_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "show/show.h"
#include "tests/support/memory_stream.h"

namespace {

using app::JumpTarget;
using machine::kTimerHz;
using platform::PlayerCommand;
using platform::PlayerControl;
using platform::PlayerRequest;

constexpr int64_t kMillisecondNs = 1'000'000;
constexpr int64_t kSecond = kTimerHz;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `play` with a trace writer of `screen` on a memory stream; the trace's lines.
std::vector<std::string> TraceOf(
    const std::function<void(machine::TextScreen&, app::TraceWriter&)>& play) {
  test_support::MemoryStream out;
  {
    machine::TextScreen screen;
    app::TraceWriter trace(out.stream(), screen);
    play(screen, trace);
  }
  return Lines(out.Take());
}

// The simulated show: its trace, and where it goes on from at each kind of target.
class Reference {
 public:
  Reference() : map_(app::MapShow()) {
    lines_ = TraceOf([](machine::TextScreen& screen, app::TraceWriter& trace) {
      machine::SimulatedClock clock;
      machine::TonePlayer player(clock);
      music::MusicSequencer music(player, clock);
      player.SetListener(&trace);
      show::Show show(screen, music, clock, &trace);
      EXPECT_TRUE(trace.Exit(show.RunShow()));
    });
  }

  const std::vector<std::string>& lines() const { return lines_; }
  const app::ShowMap& map() const { return map_; }

  // The line the trace goes on from after a jump to `target`, and the virtual time there.
  std::pair<std::size_t, int64_t> Start(const JumpTarget& target) const {
    switch (target.kind) {
      case JumpTarget::Kind::ProgramStart:
        return {1, 0};
      case JumpTarget::Kind::ActStart: {
        const std::string fade = "screen\tact" + std::to_string(target.act - 1) + "-fade\t";
        for (std::size_t i = 0; i < lines_.size(); ++i) {
          if (lines_[i].starts_with(fade)) {
            return {i + 1, map_.act_start_cycles[static_cast<std::size_t>(target.act - 1)]};
          }
        }
        ADD_FAILURE() << "no " << fade;
        return {0, 0};
      }
      case JumpTarget::Kind::Instant: {
        const Instant instant = AtInstant(target.cycles);
        return {instant.lines, instant.now};
      }
    }
    return {0, 0};
  }

  // The screen's cells at an instant.
  static machine::CellBytes CellsAt(int64_t cycles) { return AtInstant(cycles).cells; }

 private:
  struct Instant {
    std::size_t lines = 0;
    int64_t now = 0;
    machine::CellBytes cells{};
  };
  // The simulated show run to its first clock call at or after `cycles`, counting the lines
  // its trace has by then.
  static Instant AtInstant(int64_t cycles) {
    struct Reached {
      int64_t now = 0;
    };
    class StopAt final : public platform::ClockHook {
     public:
      explicit StopAt(int64_t at) : at_(at) {}
      void AfterTimePasses(int64_t now_cycles) override {
        if (now_cycles >= at_) throw Reached{now_cycles};
      }

     private:
      int64_t at_;
    };
    class Counter final : public machine::ToneListener, public show::ShowObserver {
     public:
      void OnPlay(int64_t, std::string_view) override { ++lines; }
      void OnRecord(const machine::ToneRecord&) override { ++lines; }
      void OnMilestone(int, show::Milestone, uint64_t) override { ++lines; }
      std::size_t lines = 1;  // the first line
    };
    app::SimulatedPlayerClock simulated;
    platform::HookedClock clock(simulated);
    StopAt stop_at(cycles);
    clock.Add(stop_at);
    machine::TonePlayer player(clock);
    machine::TextScreen screen;
    music::MusicSequencer music(player, clock);
    Counter counter;
    player.SetListener(&counter);
    show::Show show(screen, music, clock, &counter);
    try {
      show.RunShow();
    } catch (const Reached& reached) {
      return {counter.lines, reached.now, screen.Save().cells};
    }
    return {counter.lines, clock.NowCycles(), screen.Save().cells};
  }

  app::ShowMap map_;
  std::vector<std::string> lines_;
};

const Reference& TheReference() {
  static const Reference reference;
  return reference;
}

// A user at the keyboard: each step at a wall time (milliseconds since the run began, which on
// the steady pace is virtual time plus the time spent paused).
struct Step {
  int64_t at_ms = 0;
  enum class Does : uint8_t { Pause, GoOn, Command } does = Does::Command;
  PlayerRequest request{};
};
Step PauseAt(int64_t ms) {
  return {ms, Step::Does::Pause, {}};
}
Step GoOnAt(int64_t ms) {
  return {ms, Step::Does::GoOn, {}};
}
Step Press(int64_t ms, PlayerCommand command, int64_t cycles = 0) {
  return {ms, Step::Does::Command, {command, cycles}};
}

// The wall clock of the run: moves only when the clock sleeps, and plays the script at its
// times, from the clock's calls (Breathe comes with every one).
class ScriptedWall final : public platform::clocks::WallClock {
 public:
  ScriptedWall(PlayerControl& control, std::vector<Step> script)
      : control_(control), script_(std::move(script)) {}

  int64_t NowNs() const noexcept override { return now_ns_; }
  void SleepNs(int64_t ns) override {
    now_ns_ += ns;
    if (control_.paused()) paused_sleeps_ += 1;
  }
  void Breathe() override {
    while (next_ < script_.size() && script_[next_].at_ms * kMillisecondNs <= now_ns_) {
      const Step& step = script_[next_++];
      switch (step.does) {
        case Step::Does::Pause:
          control_.Set(platform::PlayState::Paused);
          break;
        case Step::Does::GoOn:
          control_.Set(platform::PlayState::Playing);
          break;
        case Step::Does::Command:
          EXPECT_TRUE(control_.Post(step.request));
          break;
      }
    }
  }
  bool done() const { return next_ == script_.size(); }
  int64_t paused_sleeps() const { return paused_sleeps_; }

 private:
  PlayerControl& control_;
  std::vector<Step> script_;
  std::size_t next_ = 0;
  int64_t now_ns_ = 0;
  int64_t paused_sleeps_ = 0;
};

struct SteadyRun {
  std::vector<std::string> trace;
  int64_t wall_ns = 0;
  int64_t paused_sleeps = 0;
};

// The whole steady show under the script, traced as `--steady --trace` does.
// `kept`: act starts the player takes up front.
SteadyRun PlaySteady(std::vector<Step> script, std::span<const app::ActStart> kept = {}) {
  PlayerControl control(platform::Seeking::Exact);
  ScriptedWall wall(control, std::move(script));
  platform::StopSignal stop;
  SteadyRun run;
  run.trace = TraceOf([&](machine::TextScreen& screen, app::TraceWriter& trace) {
    platform::clocks::SteadyClock clock(stop, wall, &control);
    app::Player player(clock, screen, &control,
                       {.display = nullptr, .tones = &trace, .observer = &trace, .jumps = &trace});
    player.Keep(kept);
    EXPECT_TRUE(trace.Exit(player.Play()));
    EXPECT_TRUE(wall.done()) << "the show ended before the script";
  });
  run.wall_ns = wall.NowNs();
  run.paused_sleeps = wall.paused_sleeps();
  return run;
}

struct Jump {
  int64_t from = 0;
  int64_t to = 0;
};
std::optional<Jump> ParseJump(const std::string& line) {
  Jump jump;
  if (std::sscanf(line.c_str(), "jump\t%" SCNd64 "\t%" SCNd64, &jump.from, &jump.to) != 2) {
    return std::nullopt;
  }
  return jump;
}

// Checks a traced run against the reference: the lines before the first jump are the
// simulated trace's first lines, and after each jump line the lines up to the next one (or to
// the end) are the simulated trace's from the target that `expect` names for that jump.
void ExpectFollowsTheReference(const std::vector<std::string>& trace,
                               const std::vector<std::function<JumpTarget(int64_t)>>& expect) {
  const Reference& reference = TheReference();
  const std::vector<std::string>& lines = reference.lines();
  ASSERT_FALSE(trace.empty());
  std::size_t at = 1;  // in the reference
  std::size_t jumps = 0;
  ASSERT_EQ(trace[0], lines[0]);
  for (std::size_t i = 1; i < trace.size(); ++i) {
    if (const std::optional<Jump> jump = ParseJump(trace[i])) {
      ASSERT_LT(jumps, expect.size()) << "an unexpected jump at line " << i;
      const JumpTarget target = expect[jumps++](jump->from);
      const auto [start, now] = reference.Start(target);
      EXPECT_EQ(jump->to, now) << "jump " << jumps << " from " << jump->from;
      at = start;
      continue;
    }
    ASSERT_LT(at, lines.size()) << "the trace runs past the simulated one at line " << i;
    ASSERT_EQ(trace[i].substr(0, 200), lines[at].substr(0, 200))
        << "line " << i << " of the run, " << at << " of the simulated trace, after " << jumps
        << " jumps";
    ASSERT_EQ(trace[i], lines[at]) << "line " << i;
    ++at;
  }
  EXPECT_EQ(at, lines.size()) << "the run ended before the simulated show did";
  EXPECT_EQ(jumps, expect.size());
}

// Pauses anywhere (before the song starts, in the colour band, in a fade, in the particles,
// one right after another) leave the trace of the steady show as it is, byte for byte; the
// show takes the paused time longer and sleeps through it.
// The hooks run in the order added after each call that lets time pass, with the time after it,
// and never after a reading; one that throws (a stop, a jump) keeps the later ones from running.
// A start-over is told after the clock's time is back at 0, going on paced before the clock is.
TEST(HookedClock, RunsItsHooksInOrderAfterTimePasses) {
  struct Stop {};
  class Log final : public platform::ClockHook {
   public:
    Log(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    void AfterTimePasses(int64_t now_cycles) override {
      log_.push_back(name_ + "@" + std::to_string(now_cycles));
      if (throw_at == now_cycles) throw Stop{};
    }
    void OnStartOver() override { log_.push_back(name_ + " start over"); }
    void OnGoOnPaced() override { log_.push_back(name_ + " paced"); }
    int64_t throw_at = -1;

   private:
    std::string name_;
    std::vector<std::string>& log_;
  };
  std::vector<std::string> log;
  app::SimulatedPlayerClock simulated;
  platform::HookedClock clock(simulated);
  Log first("a", log);
  Log second("b", log);
  clock.Add(first);
  clock.Add(second);
  clock.WaitUntil(1'000);
  static_cast<void>(clock.NowCycles());
  static_cast<void>(clock.TimeOfDayHundredths());
  clock.StartOver();
  EXPECT_EQ(clock.NowCycles(), 0);
  clock.GoOnPaced();
  first.throw_at = 2'000;
  EXPECT_THROW(clock.WaitUntil(2'000), Stop);
  EXPECT_EQ(log, (std::vector<std::string>{"a@1000", "b@1000", "a start over", "b start over",
                                           "a paced", "b paced", "a@2000"}));
}

TEST(Player, PausesLeaveTheTraceUnchanged) {
  const app::ShowMap& map = TheReference().map();
  const int64_t act2_fade_ms = (map.act_start_cycles[2] * 1000 / kSecond) - 300;
  const SteadyRun run =
      PlaySteady({PauseAt(1'000), GoOnAt(3'000), PauseAt(20'000), GoOnAt(20'500), GoOnAt(20'600),
                  PauseAt(act2_fade_ms + 500), GoOnAt(act2_fade_ms + 1'500), PauseAt(55'000),
                  GoOnAt(56'000), PauseAt(56'001), GoOnAt(58'000)});
  EXPECT_EQ(run.trace, TheReference().lines());
  const double paused_s = 2.0 + 0.5 + 1.0 + 1.0 + 1.999;
  const double show_s = static_cast<double>(map.end_cycles) / kSecond;
  EXPECT_NEAR(static_cast<double>(run.wall_ns) / 1e9, show_s + paused_s, 0.1);
  // Paused, the clock sleeps in 10 ms slices: about a hundred a second.
  EXPECT_LE(run.paused_sleeps, static_cast<int64_t>(paused_s * 101));
}

struct JumpCase {
  const char* name;
  std::vector<Step> script;
  std::vector<std::function<JumpTarget(int64_t)>> targets;
};

void PrintTo(const JumpCase& c, std::ostream* out) {
  *out << c.name;
}

std::function<JumpTarget(int64_t)> ToAct(int act) {
  return [act](int64_t) { return JumpTarget::StartOfAct(act); };
}
std::function<JumpTarget(int64_t)> By(int64_t cycles) {
  return [cycles](int64_t from) { return JumpTarget::At(from + cycles); };
}
std::function<JumpTarget(int64_t)> To(int64_t cycles) {
  return [cycles](int64_t) { return JumpTarget::At(cycles); };
}

class PlayerJumps : public ::testing::TestWithParam<JumpCase> {};

// After each jump the trace is the simulated trace from the target, and the show goes on from
// there to its end; the trace before a jump is the simulated one up to the key.
TEST_P(PlayerJumps, GoOnExactlyAsTheSimulatedTraceFromTheTarget) {
  const SteadyRun run = PlaySteady(GetParam().script);
  ExpectFollowsTheReference(run.trace, GetParam().targets);
}

const app::ShowMap& Map() {
  return TheReference().map();
}
int64_t Ms(int64_t cycles) {
  return cycles * 1000 / kSecond;
}

// The act starts and step states as a host ships them, made from a run through the whole show.
const std::vector<app::ActStart>& ShippedStarts() {
  static const std::vector<app::ActStart> starts = app::ActStartsOfShow();
  return starts;
}
// The time of act 2's step state `i` (from 0), as a run keeps it.
int64_t StepStateCycles(std::size_t i) {
  const std::vector<app::ActStart>& starts = ShippedStarts();
  const auto first = std::find_if(starts.begin(), starts.end(), [](const app::ActStart& start) {
    return start.entry == show::ActEntry::AtStep;
  });
  const auto index = static_cast<std::size_t>(first - starts.begin()) + i;
  return index < starts.size() ? starts[index].cycles : 0;
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PlayerJumps,
    ::testing::Values(
        JumpCase{"NextActFromEachAct",
                 {Press(2'000, PlayerCommand::NextAct), Press(3'000, PlayerCommand::NextAct),
                  Press(4'000, PlayerCommand::NextAct), Press(5'000, PlayerCommand::NextAct)},
                 // From act 4 there is no next act: the key does nothing.
                 {ToAct(2), ToAct(3), ToAct(4)}},
        JumpCase{"PreviousActLateAndEarlyInTheAct",
                 {Press(Ms(Map().act_start_cycles[2]) + 3'000, PlayerCommand::PreviousAct),
                  Press(Ms(Map().act_start_cycles[2]) + 4'000, PlayerCommand::PreviousAct),
                  Press(Ms(Map().act_start_cycles[2]) + 5'000, PlayerCommand::PreviousAct)},
                 // 3 s into act 3: its start; 1 s into it again: act 2's; then 1 s into act 2,
                 // act 1's (the wall clock runs on: one more second).
                 {ToAct(3), ToAct(2), ToAct(1)}},
        JumpCase{"RestartIsTheWholeShowAgain",
                 {Press(Ms(Map().act_start_cycles[1]) + 2'000, PlayerCommand::Restart)},
                 {ToAct(1)}},
        JumpCase{"StepsForwardAndBack",
                 {Press(1'000, PlayerCommand::StepForward),  // into the greetings
                  Press(2'000, PlayerCommand::StepForward),  // and on into act 2
                  Press(9'000, PlayerCommand::StepBack),     // back within act 2
                  Press(10'000, PlayerCommand::StepBack),    // back past the start
                  Press(12'000, PlayerCommand::StepBack)},
                 {By(5 * kSecond), By(5 * kSecond), By(-5 * kSecond), By(-5 * kSecond),
                  By(-5 * kSecond)}},
        JumpCase{"SeeksIntoActsAndPastTheEnd",
                 {Press(500, PlayerCommand::SeekTo, Map().act_start_cycles[3] + 2 * kSecond),
                  Press(1'500, PlayerCommand::SeekTo, Map().act_start_cycles[2] - kSecond / 2),
                  Press(2'500, PlayerCommand::SeekTo, Map().end_cycles + kSecond)},
                 {To(Map().act_start_cycles[3] + 2 * kSecond),
                  To(Map().act_start_cycles[2] - kSecond / 2), To(Map().end_cycles + kSecond)}},
        // The first seek passes every act's start, and the later jumps start over from the
        // ones kept: at an act's very start (taken from the act before), just after it, into
        // an earlier act, and to an act's start, the next and the previous.
        JumpCase{"JumpsFromTheActsStartsKept",
                 {Press(500, PlayerCommand::SeekTo, Map().act_start_cycles[3] + 2 * kSecond),
                  Press(1'500, PlayerCommand::SeekTo, Map().act_start_cycles[3]),
                  Press(2'500, PlayerCommand::SeekTo, Map().act_start_cycles[3] + 1),
                  Press(3'500, PlayerCommand::SeekTo, Map().act_start_cycles[2] + kSecond),
                  Press(4'500, PlayerCommand::NextAct), Press(5'500, PlayerCommand::PreviousAct)},
                 {To(Map().act_start_cycles[3] + 2 * kSecond), To(Map().act_start_cycles[3]),
                  To(Map().act_start_cycles[3] + 1), To(Map().act_start_cycles[2] + kSecond),
                  ToAct(4), ToAct(3)}},
        // The first seek passes all of act 2's step states; the later jumps into act 2 start
        // over from them: near the act's end, at a step state's time and a cycle after it, a
        // previous act late in the act (the act's own start), and a step back from act 3.
        JumpCase{"JumpsFromTheStepStatesKept",
                 {Press(500, PlayerCommand::SeekTo, Map().act_start_cycles[2] + kSecond),
                  Press(1'500, PlayerCommand::SeekTo, Map().act_start_cycles[2] - 3 * kSecond / 2),
                  Press(2'500, PlayerCommand::SeekTo, StepStateCycles(7)),
                  Press(3'500, PlayerCommand::SeekTo, StepStateCycles(7) + 1),
                  Press(4'500, PlayerCommand::SeekTo, Map().act_start_cycles[1] + 7 * kSecond / 2),
                  Press(5'500, PlayerCommand::PreviousAct), Press(6'500, PlayerCommand::NextAct),
                  Press(7'500, PlayerCommand::StepBack)},
                 {To(Map().act_start_cycles[2] + kSecond),
                  To(Map().act_start_cycles[2] - 3 * kSecond / 2), To(StepStateCycles(7)),
                  To(StepStateCycles(7) + 1), To(Map().act_start_cycles[1] + 7 * kSecond / 2),
                  ToAct(2), ToAct(3), By(-5 * kSecond)}},
        JumpCase{"JumpsWhilePausedStayPaused",
                 {PauseAt(1'000), Press(1'500, PlayerCommand::NextAct),
                  Press(2'000, PlayerCommand::StepForward), GoOnAt(4'000), PauseAt(4'500),
                  Press(5'000, PlayerCommand::Restart), GoOnAt(6'000)},
                 {ToAct(2), By(5 * kSecond), ToAct(1)}}),
    [](const ::testing::TestParamInfo<JumpCase>& param) { return std::string(param.param.name); });

// The commands by where the show is: the acts' starts, the two seconds of the previous act,
// the 5 s steps and their clamp at the program's start.
TEST(Player, ResolvesEachCommandFromWhereTheShowIs) {
  struct Case {
    PlayerRequest request;
    int64_t now;
    int act;
    int64_t act_start;
    std::optional<JumpTarget> target;
  };
  const Case cases[] = {
      {{PlayerCommand::Restart}, 30 * kSecond, 3, 25 * kSecond, JumpTarget{}},
      {{PlayerCommand::NextAct}, 1 * kSecond, 1, 0, JumpTarget::StartOfAct(2)},
      {{PlayerCommand::NextAct}, 50 * kSecond, 4, 40 * kSecond, std::nullopt},
      {{PlayerCommand::PreviousAct}, 1 * kSecond, 1, 0, JumpTarget{}},
      {{PlayerCommand::PreviousAct}, 27 * kSecond - 1, 3, 25 * kSecond, JumpTarget::StartOfAct(2)},
      {{PlayerCommand::PreviousAct}, 27 * kSecond, 3, 25 * kSecond, JumpTarget::StartOfAct(3)},
      {{PlayerCommand::PreviousAct}, 16 * kSecond, 2, 15 * kSecond, JumpTarget{}},
      {{PlayerCommand::StepBack}, 30 * kSecond, 3, 25 * kSecond, JumpTarget::At(25 * kSecond)},
      {{PlayerCommand::StepBack}, 4 * kSecond, 1, 0, JumpTarget{}},
      {{PlayerCommand::StepForward}, 4 * kSecond, 1, 0, JumpTarget::At(9 * kSecond)},
      {{PlayerCommand::SeekTo, 12 * kSecond},
       40 * kSecond,
       4,
       38 * kSecond,
       JumpTarget::At(12 * kSecond)},
      {{PlayerCommand::SeekTo, 0}, 40 * kSecond, 4, 38 * kSecond, JumpTarget{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::Player::Resolve(c.request, c.now, c.act, c.act_start), c.target)
        << static_cast<int>(c.request.command) << " at " << c.now;
  }
}

// --act N on the simulated machine: the jump line from 0, then the simulated trace from act
// N's start.
TEST(Player, StartsAtAnActExactly) {
  for (int act = 1; act <= 4; ++act) {
    SCOPED_TRACE(act);
    const std::vector<std::string> lines =
        TraceOf([act](machine::TextScreen& screen, app::TraceWriter& trace) {
          app::SimulatedPlayerClock clock;
          app::Player player(
              clock, screen, nullptr,
              {.display = nullptr, .tones = &trace, .observer = &trace, .jumps = &trace});
          EXPECT_TRUE(trace.Exit(player.Play(JumpTarget::StartOfAct(act))));
        });
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(ParseJump(lines[1]).value_or(Jump{-1, -1}).from, 0);
    ExpectFollowsTheReference(lines, {ToAct(act)});
  }
}

const std::vector<uint8_t>& ShippedBytes() {
  static const std::vector<uint8_t> bytes = app::EncodeActStarts(ShippedStarts());
  return bytes;
}

// Decoded, they are each act's start as the show reaches it, and act 2's step states a spacing
// apart from its start to its scene's end, and encode to the same bytes; a player that takes
// them jumps deep into act 2 and into acts 3 and 4 before its run has passed there, and goes
// on as the simulated show does from there. Changed, the show after the jump changes: the
// jump started from them.
TEST(ActStarts, TakenUpFrontTheyStartTheFirstJumpIntoEachAct) {
  using show::ActEntry;
  auto decoded = app::DecodeActStarts(ShippedBytes(), app::ActStartsDigest(ShippedBytes()));
  ASSERT_TRUE(decoded) << decoded.error().message;
  std::vector<app::ActStart> starts = decoded.release_value();
  EXPECT_EQ(app::EncodeActStarts(starts), ShippedBytes());
  std::vector<app::ActStart> acts;
  std::vector<app::ActStart> steps;
  for (const app::ActStart& start : starts) {
    (start.entry == ActEntry::AtStart ? acts : steps).push_back(start);
  }
  ASSERT_EQ(acts.size(), 3u);
  for (std::size_t i = 0; i < acts.size(); ++i) {
    EXPECT_EQ(acts[i].act, static_cast<int>(i) + 2);
    EXPECT_EQ(acts[i].cycles, Map().act_start_cycles[i + 1]);
  }
  // The first step's end in each spacing after act 2's start, up to the song's end: the last
  // lies less than a spacing before act 3's start and the fade before it.
  const int64_t act2 = Map().act_start_cycles[1];
  const int64_t act3 = Map().act_start_cycles[2];
  ASSERT_GE(steps.size(), 2u);
  ASSERT_LT(steps.size(), app::kStepStates);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].act, 2);
    EXPECT_EQ((steps[i].cycles - act2) / app::kStepStateSpacingCycles, static_cast<int64_t>(i + 1));
    EXPECT_EQ(steps[i].music.musicDone, 0);
  }
  EXPECT_GT(steps.back().cycles + 2 * app::kStepStateSpacingCycles, act3);

  // Act 2's end, from the latest step state before it; then past the others.
  const int64_t act2_end = act3 - 3 * kSecond / 2;
  const int64_t act3_middle = (act3 + Map().act_start_cycles[3]) / 2;
  const std::vector<Step> script = {
      Press(500, PlayerCommand::SeekTo, act2_end),
      Press(1'500, PlayerCommand::SeekTo, Map().end_cycles - 2 * kSecond),
      Press(2'500, PlayerCommand::SeekTo, act3_middle), Press(3'500, PlayerCommand::NextAct)};
  const SteadyRun run = PlaySteady(script, starts);
  ExpectFollowsTheReference(
      run.trace, {To(act2_end), To(Map().end_cycles - 2 * kSecond), To(act3_middle), ToAct(4)});

  // The random draws of the step state the first jump starts from, and of act 4's start.
  auto changed_run = [&](const std::function<bool(const app::ActStart&)>& which) {
    std::vector<app::ActStart> changed = starts;
    const auto start = std::find_if(changed.begin(), changed.end(), which);
    EXPECT_NE(start, changed.end());
    if (start != changed.end()) {
      start->random =
          show::RandomSource::Resumed(start->random.randomSeed ^ 1, start->random.draws());
    }
    return PlaySteady(script, changed).trace;
  };
  const auto latest_step = std::find_if(steps.rbegin(), steps.rend(),
                                        [&](const auto& step) { return step.cycles < act2_end; });
  ASSERT_NE(latest_step, steps.rend());
  EXPECT_NE(changed_run([&](const auto& start) { return start.cycles == latest_step->cycles; }),
            run.trace);
  EXPECT_NE(changed_run([](const auto& start) { return start.act == 4; }), run.trace);
}

// A jump into act 2 shows the simulated show's screen at its target, whether it starts from a
// state that came with the host or one its run kept on the way: at a step state's own time
// from the one before (the state there is that of the step's last clock call), a cycle later
// from it, near the act's end, and before the first step state from the act's start. The
// trace alone would not tell a wrong band: the bands of two runs meet at the band's bounds
// long before the scene's end shows its screen.
TEST(ActStarts, AJumpIntoActTwoShowsTheSimulatedScreen) {
  class Screens final : public app::JumpListener {
   public:
    explicit Screens(const machine::TextScreen& screen) : screen_(screen) {}
    void OnJump(const app::Jump& jump) override {
      to_cycles = jump.to_cycles;
      cells = screen_.Save().cells;
    }
    int64_t to_cycles = -1;
    machine::CellBytes cells{};

   private:
    const machine::TextScreen& screen_;
  };
  const int64_t act2 = Map().act_start_cycles[1];
  const int64_t act3 = Map().act_start_cycles[2];
  // As a host takes them: a step state without its text area's cells.
  auto decoded = app::DecodeActStarts(ShippedBytes(), app::ActStartsDigest(ShippedBytes()));
  ASSERT_TRUE(decoded) << decoded.error().message;
  const std::vector<app::ActStart> shipped = decoded.release_value();
  const auto step = std::find_if(shipped.begin(), shipped.end(), [&](const auto& start) {
    return start.entry == show::ActEntry::AtStep && start.cycles > (act2 + act3) / 2;
  });
  ASSERT_NE(step, shipped.end());
  const int64_t targets[] = {step->cycles, step->cycles + 1, act3 - 3 * kSecond / 2,
                             act2 + app::kStepStateSpacingCycles / 2};
  enum class Kept : uint8_t { Shipped, PlayedThrough };
  for (const Kept kept : {Kept::Shipped, Kept::PlayedThrough}) {
    for (const int64_t target : targets) {
      SCOPED_TRACE(testing::Message()
                   << (kept == Kept::Shipped ? "shipped, " : "played, ") << "to " << target);
      app::SimulatedPlayerClock clock;
      machine::TextScreen screen;
      Screens screens(screen);
      app::Player player(clock, screen, nullptr, {.jumps = &screens});
      if (kept == Kept::Shipped) {
        player.Keep(shipped);
        // As a display that shows the text mode already: else the show's own start asks it to.
        screen.SetTextMode(machine::kScreenColumns, machine::kScreenRows);
      } else {
        EXPECT_EQ(player.Play(JumpTarget::At(Map().end_cycles + 1)), 0);
        EXPECT_EQ(app::EncodeActStarts(player.ActStarts()), ShippedBytes());
      }
      EXPECT_EQ(player.Play(JumpTarget::At(target)), 0);
      EXPECT_EQ(screens.to_cycles, TheReference().Start(JumpTarget::At(target)).second);
      EXPECT_TRUE(screens.cells == Reference::CellsAt(target));
    }
  }
}

// Bytes that are not this build's own act starts, whole, are refused with the reason, never
// taken: what another build shipped (its show changed, so its digest did), damage, a file cut
// short or grown, and a field out of range behind a digest made again.
TEST(ActStarts, RefusedUnlessTheyAreThisBuildsOwnAndWhole) {
  const std::vector<uint8_t>& bytes = ShippedBytes();
  const uint64_t digest = app::ActStartsDigest(bytes);
  constexpr std::size_t kHeader = 20;
  auto changed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> copy = bytes;
    change(copy);
    return copy;
  };
  // The body's digest written into the header again, as a build would.
  auto redigested = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> copy = changed(change);
    const uint64_t made = app::ActStartsDigest(copy);
    for (std::size_t i = 0; i < 8; ++i) copy[12 + i] = static_cast<uint8_t>(made >> (8 * i));
    return std::pair{copy, made};
  };
  // Where each entry starts: after the header, the count and the entries before it; it starts
  // with its entry (at its act's start or at a step), its act and its time, and ends with its
  // band.
  const std::vector<app::ActStart>& starts = ShippedStarts();
  auto entry_at = [&](std::size_t i) {
    return app::EncodeActStarts(std::span(starts).first(i)).size();
  };
  const std::size_t step = 1;  // act 2's first step state
  ASSERT_EQ(starts[step].entry, show::ActEntry::AtStep);
  ASSERT_EQ(bytes[entry_at(step)], 1);
  ASSERT_EQ(bytes[entry_at(step + 1) - 2], starts[step].band.bandWidth);
  // A step state's sequencer, after its entry, act, time, last row, screen settings and draws.
  const std::size_t music_done = entry_at(step) + 1 + 1 + 8 + 160 + 6 + 4 + 8;
  ASSERT_EQ(bytes[music_done], 0);
  const auto [act_out_of_order, its_digest] =
      redigested([](std::vector<uint8_t>& b) { b[kHeader + 2] = 1; });
  const auto [band_out_of_range, band_digest] =
      redigested([&](std::vector<uint8_t>& b) { b[entry_at(step + 1) - 2] = 17; });
  const auto [steps_out_of_order, order_digest] = redigested([&](std::vector<uint8_t>& b) {
    std::copy_n(b.begin() + static_cast<std::ptrdiff_t>(entry_at(step) + 2), 8,
                b.begin() + static_cast<std::ptrdiff_t>(entry_at(step + 1) + 2));
  });
  const auto [step_past_its_song, song_digest] = redigested([&](std::vector<uint8_t>& b) {
    b[music_done] = 0xFF;
    b[music_done + 1] = 0xFF;
  });
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint64_t expected_digest;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, digest, "not act starts"},
      {"another tag", changed([](auto& b) { b[0] = 'x'; }), digest, "not act starts"},
      {"another version", changed([](auto& b) { ++b[4]; }), digest, "another version"},
      {"the version before step states", changed([](auto& b) { b[4] = 1; }), digest,
       "another version"},
      {"cut short", changed([](auto& b) { b.pop_back(); }), digest, "cut short"},
      {"a byte more", changed([](auto& b) { b.push_back(0); }), digest, "too long"},
      {"a cell damaged", changed([](auto& b) { b[kHeader + 30 + 100] ^= 1; }), digest,
       "another build of the show, or damaged"},
      {"another build's", bytes, digest ^ 1, "another build of the show"},
      {"a step state's cell damaged",
       changed([&](auto& b) { b[entry_at(step) + 2 + 8 + 100] ^= 1; }), digest,
       "another build of the show, or damaged"},
      {"an act out of order", act_out_of_order, its_digest, "out of its range"},
      {"a band wider than the colours", band_out_of_range, band_digest, "out of its range"},
      {"a step state no later than the one before", steps_out_of_order, order_digest,
       "out of its range"},
      {"a step state whose song has ended", step_past_its_song, song_digest, "out of its range"},
  };
  for (const Case& c : cases) {
    const auto decoded = app::DecodeActStarts(c.bytes, c.expected_digest);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_NE(decoded.error().message.find(c.reason), std::string::npos)
        << c.name << ": " << decoded.error().message;
  }
}

}  // namespace
