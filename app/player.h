#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/act_starts.h"
#include "app/jump_listener.h"
#include "machine/clock.h"
#include "machine/simulated_clock.h"
#include "machine/text_screen.h"
#include "machine/tone_player.h"
#include "platform/clocks/wall_clock.h"
#include "platform/player_clock.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "show/show.h"
#include "show/show_observer.h"

namespace app {

// Where a run starts, or where a jump goes. The start of act N is the state right after act
// N-1's fade (act 1's is the program's start); the state at an instant is the one the show
// reaches at its first clock call at or after it.
struct JumpTarget {
  enum class Kind : uint8_t { ProgramStart, ActStart, Instant };
  Kind kind = Kind::ProgramStart;
  int act = 1;         // ActStart: 2 to the last
  int64_t cycles = 0;  // Instant: virtual time since the program's start, above 0

  static JumpTarget StartOfAct(int act) {
    return act <= 1 ? JumpTarget{} : JumpTarget{Kind::ActStart, act, 0};
  }
  static JumpTarget At(int64_t cycles) {
    return cycles <= 0 ? JumpTarget{} : JumpTarget{Kind::Instant, 1, cycles};
  }
  friend constexpr bool operator==(const JumpTarget&, const JumpTarget&) = default;
};

// What a run shows and tells, connected only while the show runs from a state it may show.
struct PlayerOutputs {
  machine::DisplayDevice* display = nullptr;
  machine::ToneListener* tones = nullptr;
  show::ShowObserver* observer = nullptr;
  JumpListener* jumps = nullptr;
};

// Plays the show under the player's commands. A pause is the clock's business (it stands
// still); a command reaches the player at the show's next clock call, and a jump runs the show
// again on a fresh machine (tone player, sequencer, random draws; the same screen, reset), from
// the program's start or from the latest act's start or act 2 step state kept on the way to the
// target (ActStart), with every output cut off and the displays showing what they showed,
// through to the target's state; there the outputs are connected again, the jump is told, and
// the show goes on, paced, from that state. Show thread only.
class Player {
 public:
  // Seeking a command exactly needs the steady pace's simulated machine; the control says
  // which commands the run offers. `control` may be null: no commands, no pause.
  Player(platform::PlayerClock& clock, machine::TextScreen& screen,
         platform::PlayerControl* control, PlayerOutputs outputs);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Plays the show to its end and returns RunShow's status: from the program's start, or from
  // `start` as a jump from 0 (told like any other). StopRequested and FatalError pass through.
  int Play(std::optional<JumpTarget> start = std::nullopt);

  // The act playing (1 to 4) and the virtual time it started at, as the last run reached them.
  int act() const { return act_; }
  int64_t act_start_cycles() const { return act_start_cycles_; }

  // Takes `starts` (acts 2 up, act 2's step states after its start) as if a run had passed
  // them: a jump to or into one of those acts starts from the latest before its target from
  // the first. They must be the steady show's own (ActStarts of a run).
  void Keep(std::span<const ActStart> starts);
  // The act starts and step states kept so far, in time order.
  std::vector<ActStart> ActStarts() const;

  // Where a command leads from `now_cycles` in act `act`, which started at `act_start_cycles`;
  // none when it leads nowhere (the next act from the last).
  static std::optional<JumpTarget> Resolve(const platform::PlayerRequest& request,
                                           int64_t now_cycles, int act, int64_t act_start_cycles);

 private:
  class Turn;
  class ToneGate;
  class ObserverGate;
  struct Machine;

  void Begin(const JumpTarget& target, int64_t from_cycles, bool told);
  // The latest act's start or step state kept that a run to `target` passes through, or null.
  const ActStart* StartFor(const JumpTarget& target) const;
  // Where a step state at `cycles` in an act that started at `act_start_cycles` is kept: the
  // first step ending in each spacing after the first fills its slot. None past the last.
  static std::optional<std::size_t> StepSlot(int64_t cycles, int64_t act_start_cycles);
  // The state of the run now, to be taken up at `entry` of `act`.
  std::unique_ptr<ActStart> Take(show::ActEntry entry, int act) const;
  void OnStep();
  int RunShow();
  // The target is reached: outputs connected, the jump told, the clock paced again.
  void Switch();
  void TakeCommand();
  void Retarget();
  bool Settled() const;
  void OnFadeEnd(int act);

  platform::PlayerClock& clock_;
  machine::TextScreen& screen_;
  platform::PlayerControl* control_ = nullptr;
  PlayerOutputs outputs_;
  // The clock the show runs on: the run's, with the player's turn after each call.
  platform::HookedClock run_clock_;
  std::unique_ptr<Turn> turn_;
  std::unique_ptr<ToneGate> tones_;
  std::unique_ptr<ObserverGate> observer_;
  std::unique_ptr<Machine> machine_;
  // The state at each act's start (index: the act), kept the first time a run reaches it. The
  // steady show is the same on every run, so a jump to an act or into it starts over from
  // there rather than from the program's start: a seek to act 4's end raced the whole show,
  // 26 million cells of act 2 among it.
  std::array<std::unique_ptr<ActStart>, show::kActCount + 1> act_starts_;
  // The states at the end of act 2's steps a spacing apart (act_starts.h), kept the same way:
  // a seek into act 2's second half raced up to 26 million cells from its start.
  std::array<std::unique_ptr<ActStart>, kStepStates> step_states_;
  // Where the run started: act 1's start, or the act's start or step state it was taken up
  // from.
  int first_act_ = 1;
  show::ActEntry first_entry_ = show::ActEntry::AtStart;

  // The jump under way, until its target is reached.
  std::optional<JumpTarget> target_;
  int64_t from_cycles_ = 0;
  int64_t settle_until_cycles_ = 0;  // commands wait until then after a jump lands
  bool tell_jump_ = false;
  bool connected_ = false;
  int act_ = 1;
  int64_t act_start_cycles_ = 0;
};

// The show's course on the simulated machine: when each act starts and when the show ends, in
// virtual time. A seek bar's marks and length.
struct ShowMap {
  std::array<int64_t, show::kActCount> act_start_cycles{};
  int64_t end_cycles = 0;
};
// The whole show without output, as fast as the computer allows. A host that shares its thread
// (the page) passes its wall clock, whose Breathe is called on every clock call.
ShowMap MapShow(platform::clocks::WallClock* breathe = nullptr);
// The state at each act's start from act 2 on, as the steady show reaches it: what a player
// keeps on its first run through the whole show, for a host to ship made beforehand.
std::vector<ActStart> ActStartsOfShow();

// The simulated machine for the headless runs, started over by putting its time back to 0.
class SimulatedPlayerClock final : public platform::PlayerClock {
 public:
  int64_t NowCycles() override { return clock_.NowCycles(); }
  void Spend(machine::Cost cost) override { clock_.Spend(cost); }
  int32_t TimeOfDayHundredths() override { return clock_.TimeOfDayHundredths(); }
  void WaitUntil(int64_t cycles) override { clock_.WaitUntil(cycles); }
  void StartOver() override { clock_ = machine::SimulatedClock{}; }
  void GoOnPaced() override {}

 private:
  machine::SimulatedClock clock_;
};

// A stop (a signal, q) ends the run at the next call that lets time pass, as the live clocks'
// waits do: the hook for a clock that never waits.
class StopHook final : public platform::ClockHook {
 public:
  explicit StopHook(const platform::StopSignal& stop) : stop_(stop) {}
  void AfterTimePasses(int64_t) override { platform::ThrowIfStopped(&stop_); }

 private:
  const platform::StopSignal& stop_;
};

}  // namespace app
