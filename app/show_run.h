#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>

#include "app/fan_out.h"
#include "app/options.h"
#include "app/player.h"
#include "app/show_stats.h"
#include "app/test_hooks.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "platform/clocks/wall_clock.h"
#include "platform/display.h"
#include "platform/player_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "platform/timeline_source.h"
#include "show/show_observer.h"

namespace app {

// A clock of the run's pace, and the same clock as the sound follows it (none on the simulated
// machine, which plays no sound).
struct Timebase {
  std::unique_ptr<platform::PlayerClock> clock;
  const platform::TimelineSource* timeline = nullptr;
};

// One run of the show, assembled in one place for the program and the page: the clock of its
// pace with the run's hooks, the player's control (none on the simulated machine), the screen,
// the fan-outs that tell the trace, the figures and the sound what happens, and the player.
// The host adds what it writes and shows, then plays. Show thread only.
class ShowRun {
 public:
  ShowRun(Pace pace, platform::StopSignal& stop, platform::clocks::WallClock& wall,
          const TestHooks& hooks);
  ~ShowRun();
  ShowRun(const ShowRun&) = delete;
  ShowRun& operator=(const ShowRun&) = delete;

  machine::TextScreen& screen() { return screen_; }
  const machine::TextScreen& screen() const { return screen_; }
  // The keys of a run with a display: every command on the steady pace, a restart on the live.
  platform::PlayerControl* control() { return control_.get(); }
  const platform::PlayerControl* control() const { return control_.get(); }
  // The run's clock, its hooks included.
  platform::PlayerClock& clock() { return clock_; }
  // The same clock as the sound follows it; none on the simulated machine, which plays no sound.
  const platform::TimelineSource* timeline() const { return timebase_.timeline; }

  // `listener` hears each of the run's tones, show events and jumps that it listens for, in the
  // order added; it must outlive the run.
  template <typename Listener>
  void Tell(Listener& listener) {
    static_assert(std::is_base_of_v<machine::ToneListener, Listener> ||
                  std::is_base_of_v<show::ShowObserver, Listener> ||
                  std::is_base_of_v<JumpListener, Listener>);
    if constexpr (std::is_base_of_v<machine::ToneListener, Listener>) tones_.Add(&listener);
    if constexpr (std::is_base_of_v<show::ShowObserver, Listener>) observers_.Add(&listener);
    if constexpr (std::is_base_of_v<JumpListener, Listener>) jumps_.Add(&listener);
  }
  // Runs after each of the show's clock calls that lets time pass, before the run's own.
  void AddClockHook(platform::ClockHook& hook) { clock_.Add(hook); }

  // Keeps the per-act figures from here on; `display` says what the display has done so far.
  ShowStats& KeepStats(std::function<platform::DisplayCounters()> display);
  ShowStats* stats() { return stats_ ? &*stats_ : nullptr; }
  const ShowStats* stats() const { return stats_ ? &*stats_ : nullptr; }

  // The player takes these act starts up front (Player::Keep); they must outlive the run.
  void KeepActStarts(std::span<const ActStart> starts) { act_starts_ = starts; }

  // Plays the show on `display` (may be null) to its end and returns its status: from the
  // program's start, or from `start`. StopRequested and FatalError pass through. Once.
  int Play(machine::DisplayDevice* display, std::optional<JumpTarget> start = std::nullopt);

 private:
  platform::StopSignal& stop_;
  platform::clocks::WallClock& wall_;
  Pace pace_;
  std::unique_ptr<platform::PlayerControl> control_;
  Timebase timebase_;
  platform::HookedClock clock_;
  machine::TextScreen screen_;
  ToneFanOut tones_;
  ShowFanOut observers_;
  JumpFanOut jumps_;
  std::optional<ShowStats> stats_;
  TestHooksObserver test_hooks_;
  std::optional<StopHook> stop_hook_;
  std::optional<RaceStop> race_stop_;
  std::span<const ActStart> act_starts_;
  std::optional<Player> player_;
};

}  // namespace app
