/*
 * Builds a run from its pace: the constructor makes the control, then the clock that may take it,
 * and wraps that clock so that hooks can be added. Listeners and figures are attached next. Play
 * comes last: it adds the stop hooks and the test observer, then builds the player over all of
 * these.
 */
#include "app/show_run.h"

#include "platform/clocks/live_clock.h"
#include "platform/clocks/steady_clock.h"

namespace app {
namespace {

std::unique_ptr<platform::PlayerControl> MakeControl(Pace pace) {
  switch (pace) {
    case Pace::Live:
      return std::make_unique<platform::PlayerControl>(platform::Seeking::RestartOnly);
    case Pace::Steady:
      return std::make_unique<platform::PlayerControl>(platform::Seeking::Exact);
    case Pace::Simulated:
      break;
  }
  // Reached on the simulated pace: the clock and the player then get a null control.
  return nullptr;
}

Timebase MakeTimebase(Pace pace, const platform::StopSignal& stop,
                      platform::clocks::WallClock& wall, const platform::PlayerControl* control) {
  switch (pace) {
    case Pace::Live: {
      auto clock = control != nullptr
                       ? std::make_unique<platform::clocks::LiveClock>(stop, wall, *control)
                       : std::make_unique<platform::clocks::LiveClock>(stop, wall);
      // Taken before the move, which empties the unique_ptr; the clock object itself stays where
      // it is, so the pointer holds while the clock lives.
      const platform::TimelineSource* timeline = clock.get();
      return {std::move(clock), timeline};
    }
    case Pace::Steady: {
      auto clock = std::make_unique<platform::clocks::SteadyClock>(stop, wall, control);
      const platform::TimelineSource* timeline = clock.get();
      return {std::move(clock), timeline};
    }
    case Pace::Simulated:
      break;
  }
  return {std::make_unique<SimulatedPlayerClock>(), nullptr};
}

}  // namespace

ShowRun::ShowRun(Pace pace, platform::StopSignal& stop, platform::clocks::WallClock& wall,
                 const TestHooks& hooks)
    : stop_(stop),
      wall_(wall),
      pace_(pace),
      control_(MakeControl(pace)),
      timebase_(MakeTimebase(pace, stop, wall, control())),
      clock_(*timebase_.clock),
      test_hooks_(hooks) {
  // Made here, but added to the clock only in Play, behind the hooks the host adds in between.
  if (hooks.stop_in_race) race_stop_.emplace(stop, *hooks.stop_in_race);
}

ShowRun::~ShowRun() = default;

ShowStats& ShowRun::KeepStats(std::function<platform::DisplayCounters()> display) {
  // Once per run: a second emplace would destroy the figures whose address the fan-outs were
  // given.
  ShowStats& stats = stats_.emplace(clock_, std::move(display), &wall_);
  Tell(stats);
  return stats;
}

int ShowRun::Play(machine::DisplayDevice* display, std::optional<JumpTarget> start) {
  // The simulated machine never waits, so a stop is taken where its time passes; then the
  // test's stop in a race, which that check sees at the next call.
  if (pace_ == Pace::Simulated) clock_.Add(stop_hook_.emplace(stop_));
  if (race_stop_) clock_.Add(*race_stop_);
  // Last: the test hooks end a run by throwing, after everything else has heard the event.
  observers_.Add(&test_hooks_);
  // Whether there are tone listeners is tested here, so they must be told before Play.
  Player& player = player_.emplace(clock_, screen_, control(),
                                   PlayerOutputs{.display = display,
                                                 .tones = tones_.empty() ? nullptr : &tones_,
                                                 .observer = &observers_,
                                                 .jumps = &jumps_});
  player.Keep(act_starts_);
  return player.Play(start);
}

}  // namespace app
