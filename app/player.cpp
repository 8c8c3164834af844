#include "app/player.h"

#include <algorithm>
#include <limits>

#include "music/music_sequencer.h"
#include "show/show.h"

namespace app {
namespace {

// ',' and '.' step this far.
constexpr int64_t kStepCycles = 5 * machine::kTimerHz;
// Within its first two seconds, the previous act is the one before this one.
constexpr int64_t kPreviousActWithinCycles = 2 * machine::kTimerHz;
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
// After a jump lands, how long the show plays before the next command starts another: a held
// key then starts at most five jumps a second, and what comes meanwhile waits, the latest
// winning. A paused show takes commands at once.
constexpr int64_t kSettleCycles = machine::kTimerHz / 5;
// Unwinds the show from the clock call that took a command to Play, which begins the jump.
struct JumpRequested {
  JumpTarget target;
  int64_t from_cycles = 0;
};

}  // namespace

// The state of one run from the program's start, besides the screen and the clock.
struct Player::Machine {
  Machine(machine::Clock& clock, machine::TextScreen& screen, show::ShowObserver* observer)
      : player(clock), music(player, clock), show(screen, music, clock, observer) {}
  machine::TonePlayer player;
  music::MusicSequencer music;
  show::Show show;
};

// The player's turn after each of the show's clock calls that lets time pass: racing, whether
// the target instant is reached; paced, whether a command waits.
class Player::Turn final : public platform::ClockHook {
 public:
  explicit Turn(Player& player) : player_(player) {}

  void AfterTimePasses(int64_t now_cycles) override {
    if (racing_) {
      // Keys that come while a jump is computed aim it afresh (Player::Retarget).
      if (player_.control_ != nullptr && player_.control_->command_pending()) player_.Retarget();
      if (now_cycles >= switch_at_cycles_) player_.Switch();
      return;
    }
    if (player_.control_ != nullptr && player_.control_->command_pending() && player_.Settled()) {
      player_.TakeCommand();
    }
  }

  // Until Pace: the state at `switch_at_cycles` is the target (kNever: a milestone is).
  void Race(int64_t switch_at_cycles) {
    racing_ = true;
    switch_at_cycles_ = switch_at_cycles;
  }
  void Pace() {
    racing_ = false;
    switch_at_cycles_ = kNever;
  }

 private:
  Player& player_;
  bool racing_ = false;
  int64_t switch_at_cycles_ = kNever;
};

// The tone player's listener: passes everything on while connected, and keeps the newest
// records whatever happens, for the sound to pick up at a jump's target.
class Player::ToneGate final : public machine::ToneListener {
 public:
  explicit ToneGate(machine::ToneListener* out) : out_(out) {}

  void OnPlay(int64_t now_cycles, std::string_view music) override {
    if (connected && out_ != nullptr) out_->OnPlay(now_cycles, music);
  }
  void OnRecord(const machine::ToneRecord& record) override {
    recent_[received_ % kRecentRecords] = record;
    ++received_;
    if (connected && out_ != nullptr) out_->OnRecord(record);
  }

  // The records still sounding at `now_cycles` or to begin after it, oldest first.
  std::span<const machine::ToneRecord> SoundingAt(int64_t now_cycles) {
    std::size_t count = 0;
    for (std::size_t i = received_ - std::min(received_, kRecentRecords); i < received_; ++i) {
      const machine::ToneRecord& record = recent_[i % kRecentRecords];
      if (record.end_cycles() > now_cycles) sounding_[count++] = record;
    }
    return std::span(sounding_).first(count);
  }
  void Forget() { received_ = 0; }
  void Save(ActStart& start) const {
    start.recent = recent_;
    start.received = received_;
  }
  void Restore(const ActStart& start) {
    recent_ = start.recent;
    received_ = start.received;
  }

  bool connected = false;

 private:
  machine::ToneListener* out_ = nullptr;
  std::array<machine::ToneRecord, kRecentRecords> recent_{};
  std::array<machine::ToneRecord, kRecentRecords> sounding_{};
  std::size_t received_ = 0;
};

// The show's observer: passes everything on while connected, and follows the acts whatever
// happens, for the commands and for a target that is an act's start.
class Player::ObserverGate final : public show::ShowObserver {
 public:
  ObserverGate(show::ShowObserver* out, Player& player) : out_(out), player_(player) {}

  void OnMilestone(int act, show::Milestone milestone, uint64_t draws) override {
    if (connected && out_ != nullptr) out_->OnMilestone(act, milestone, draws);
    if (milestone == show::Milestone::FadeEnd) player_.OnFadeEnd(act);
  }
  void OnPump() override {
    if (connected && out_ != nullptr) out_->OnPump();
  }
  void OnStep() override {
    if (connected && out_ != nullptr) out_->OnStep();
    player_.OnStep();
  }

  bool connected = false;

 private:
  show::ShowObserver* out_ = nullptr;
  Player& player_;
};

Player::Player(platform::PlayerClock& clock, machine::TextScreen& screen,
               platform::PlayerControl* control, PlayerOutputs outputs)
    : clock_(clock),
      screen_(screen),
      control_(control),
      outputs_(outputs),
      run_clock_(clock),
      turn_(std::make_unique<Turn>(*this)),
      tones_(std::make_unique<ToneGate>(outputs.tones)),
      observer_(std::make_unique<ObserverGate>(outputs.observer, *this)) {
  run_clock_.Add(*turn_);
}

Player::~Player() = default;

void Player::Keep(std::span<const ActStart> starts) {
  for (const ActStart& start : starts) {
    if (start.act < 2 || start.act > show::kActCount) continue;
    if (start.entry == show::ActEntry::AtStart) {
      act_starts_[static_cast<std::size_t>(start.act)] = std::make_unique<ActStart>(start);
      continue;
    }
    // A step state is placed from its act's start, kept before it.
    const ActStart* act_start = act_starts_[2].get();
    if (start.act != 2 || act_start == nullptr) continue;
    if (const auto slot = StepSlot(start.cycles, act_start->cycles)) {
      step_states_[*slot] = std::make_unique<ActStart>(start);
    }
  }
}

std::vector<ActStart> Player::ActStarts() const {
  std::vector<ActStart> starts;
  for (int act = 2; act <= show::kActCount; ++act) {
    const ActStart* start = act_starts_[static_cast<std::size_t>(act)].get();
    if (start == nullptr) continue;
    starts.push_back(*start);
    if (act != 2) continue;
    for (const std::unique_ptr<ActStart>& step : step_states_) {
      if (step != nullptr) starts.push_back(*step);
    }
  }
  return starts;
}

std::optional<std::size_t> Player::StepSlot(int64_t cycles, int64_t act_start_cycles) {
  const int64_t spacings = (cycles - act_start_cycles) / kStepStateSpacingCycles;
  if (spacings < 1 || spacings > static_cast<int64_t>(kStepStates)) return std::nullopt;
  return static_cast<std::size_t>(spacings - 1);
}

std::optional<JumpTarget> Player::Resolve(const platform::PlayerRequest& request,
                                          int64_t now_cycles, int act, int64_t act_start_cycles) {
  using platform::PlayerCommand;
  switch (request.command) {
    case PlayerCommand::None:
      return std::nullopt;
    case PlayerCommand::Restart:
      return JumpTarget{};
    case PlayerCommand::NextAct:
      if (act >= show::kActCount) return std::nullopt;
      return JumpTarget::StartOfAct(act + 1);
    case PlayerCommand::PreviousAct:
      if (act > 1 && now_cycles - act_start_cycles < kPreviousActWithinCycles) {
        return JumpTarget::StartOfAct(act - 1);
      }
      return JumpTarget::StartOfAct(act);
    case PlayerCommand::StepBack:
      return JumpTarget::At(now_cycles - kStepCycles);
    case PlayerCommand::StepForward:
      return JumpTarget::At(now_cycles + kStepCycles);
    case PlayerCommand::SeekTo:
      return JumpTarget::At(request.cycles);
  }
  return std::nullopt;
}

int Player::Play(std::optional<JumpTarget> start) {
  try {
    Begin(start.value_or(JumpTarget{}), 0, start.has_value());
    for (;;) {
      try {
        return RunShow();
      } catch (const JumpRequested& jump) {
        Begin(jump.target, jump.from_cycles, true);
      }
    }
  } catch (...) {
    // A stop or an error while racing: whatever the screen holds is for the user to see.
    screen_.SetDevice(outputs_.display);
    if (control_ != nullptr) control_->ShowFrames();
    throw;
  }
}

void Player::Begin(const JumpTarget& target, int64_t from_cycles, bool told) {
  const bool starting_over = machine_ != nullptr || told;
  target_ = target;
  from_cycles_ = from_cycles;
  tell_jump_ = told;
  connected_ = false;
  tones_->connected = false;
  observer_->connected = false;
  if (starting_over) clock_.StartOver();
  if (control_ != nullptr) control_->HideFrames();
  // A display already showing the text mode is not asked again; one that is not yet (a start
  // at an act) is asked while the frames are hidden.
  const bool shown = screen_.in_text_mode();
  machine_.reset();
  screen_.Reset();
  screen_.SetDevice(shown ? nullptr : outputs_.display);
  tones_->Forget();
  act_ = 1;
  act_start_cycles_ = 0;
  machine_ = std::make_unique<Machine>(run_clock_, screen_, observer_.get());
  machine_->player.SetListener(tones_.get());
  first_act_ = 1;
  first_entry_ = show::ActEntry::AtStart;
  // Taken up at an act's start only by a display that shows the text mode already: one that
  // does not is asked to by the show's own start.
  const ActStart* start = starting_over && shown ? StartFor(target) : nullptr;
  if (start != nullptr) {
    // Straight to the act's time, past the calls that led there: the player's turn is not run.
    clock_.WaitUntil(start->cycles);
    screen_.Restore(start->screen);
    machine_->show.random() = start->random;
    machine_->music.Restore(start->music);
    machine_->player.Restore(start->tones);
    machine_->show.band() = start->band;
    tones_->Restore(*start);
    act_ = start->act;
    // A step state's act has its start kept (StartFor).
    act_start_cycles_ = start->entry == show::ActEntry::AtStep
                            ? act_starts_[static_cast<std::size_t>(start->act)]->cycles
                            : start->cycles;
    first_act_ = start->act;
    first_entry_ = start->entry;
  }
  turn_->Race(target.kind == JumpTarget::Kind::Instant ? target.cycles : kNever);
  if (target.kind == JumpTarget::Kind::ProgramStart ||
      (start != nullptr && start->entry == show::ActEntry::AtStart &&
       target.kind == JumpTarget::Kind::ActStart && target.act == start->act)) {
    Switch();
  }
}

const ActStart* Player::StartFor(const JumpTarget& target) const {
  // The latest step state kept before `cycles`, or null.
  auto step_before = [this](int64_t cycles) -> const ActStart* {
    for (auto step = step_states_.rbegin(); step != step_states_.rend(); ++step) {
      if (*step != nullptr && (*step)->cycles < cycles) return step->get();
    }
    return nullptr;
  };
  for (int act = show::kActCount; act >= 2; --act) {
    const ActStart* start = act_starts_[static_cast<std::size_t>(act)].get();
    if (start == nullptr) continue;
    // Act 2's step states lie between its start and act 3's.
    const ActStart* step = nullptr;
    if (act == 2 && target.kind == JumpTarget::Kind::Instant) step = step_before(target.cycles);
    if (act == 2 && target.kind == JumpTarget::Kind::ActStart && target.act > 2) {
      step = step_before(kNever);
    }
    if (step != nullptr) return step;
    // The state at an instant is the one at the first clock call at or after it; the calls
    // that reach an act's start are the fade's, before it, and those that reach a step state
    // the step's, before its end.
    if (target.kind == JumpTarget::Kind::Instant && start->cycles < target.cycles) return start;
    if (target.kind == JumpTarget::Kind::ActStart && act <= target.act) return start;
  }
  return nullptr;
}

int Player::RunShow() {
  // From an act's start, the rest of the show as RunShow plays it: the acts in turn, and its
  // normal end's status.
  int code = 0;
  if (first_act_ > 1) {
    machine_->show.Act(static_cast<int16_t>(first_act_), first_entry_);
    for (int16_t act = static_cast<int16_t>(first_act_ + 1); act <= show::kActCount; ++act) {
      machine_->show.Act(act);
    }
  } else {
    code = machine_->show.RunShow();
  }
  // A target past the end: the show's last state is where the jump ends.
  if (!connected_) Switch();
  return code;
}

void Player::Switch() {
  target_.reset();
  turn_->Pace();
  const int64_t now = clock_.NowCycles();
  if (tell_jump_ && outputs_.jumps != nullptr) {
    outputs_.jumps->OnJump({.from_cycles = from_cycles_,
                            .to_cycles = now,
                            .act = act_,
                            .sounding = tones_->SoundingAt(now)});
  }
  if (tell_jump_) settle_until_cycles_ = now + kSettleCycles;
  connected_ = true;
  tones_->connected = true;
  observer_->connected = true;
  screen_.SetDevice(outputs_.display);
  if (control_ != nullptr) control_->ShowFrames();
  clock_.GoOnPaced();
}

void Player::TakeCommand() {
  const std::optional<platform::PlayerRequest> request = control_->TakeCommand();
  if (!request) return;
  const int64_t now = clock_.NowCycles();
  if (const auto target = Resolve(*request, now, act_, act_start_cycles_)) {
    throw JumpRequested{*target, now};
  }
}

// A key flood (a held '.' or ',', n or p) coalesced: each command that comes while a jump is
// being computed aims that jump afresh, a step counted from its target rather than from where
// the race has got, so a held '.' steps on 5 s a repeat. A target still ahead of the race is
// raced on to without starting over; only one behind it starts over from the program's start.
// A flood then costs at most the race to its last target, where it cost a race a repeat: 95 %
// of a core for as long as the key was held.
bool Player::Settled() const {
  return control_->paused() || clock_.NowCycles() >= settle_until_cycles_;
}

void Player::Retarget() {
  const std::optional<platform::PlayerRequest> request = control_->TakeCommand();
  if (!request || !target_) return;
  using platform::PlayerCommand;
  const int64_t now = clock_.NowCycles();
  const JumpTarget aim = *target_;
  std::optional<JumpTarget> next;
  switch (request->command) {
    case PlayerCommand::StepForward:
    case PlayerCommand::StepBack: {
      const int64_t from = aim.kind == JumpTarget::Kind::Instant ? aim.cycles : now;
      next = JumpTarget::At(request->command == PlayerCommand::StepForward ? from + kStepCycles
                                                                           : from - kStepCycles);
      break;
    }
    case PlayerCommand::NextAct:
    case PlayerCommand::PreviousAct:
      if (aim.kind == JumpTarget::Kind::ActStart) {
        const int act = aim.act + (request->command == PlayerCommand::NextAct ? 1 : -1);
        if (act > show::kActCount) return;
        next = JumpTarget::StartOfAct(act);
        break;
      }
      next = Resolve(*request, now, act_, act_start_cycles_);
      break;
    default:
      next = Resolve(*request, now, act_, act_start_cycles_);
  }
  if (!next) return;
  const bool ahead = (next->kind == JumpTarget::Kind::Instant && next->cycles > now) ||
                     (next->kind == JumpTarget::Kind::ActStart && next->act > act_);
  if (!ahead) throw JumpRequested{*next, from_cycles_};
  target_ = *next;
  turn_->Race(next->kind == JumpTarget::Kind::Instant ? next->cycles : kNever);
}

std::unique_ptr<ActStart> Player::Take(show::ActEntry entry, int act) const {
  auto start = std::make_unique<ActStart>();
  start->entry = entry;
  start->act = act;
  start->cycles = clock_.NowCycles();
  start->screen = screen_.Save();
  start->random = machine_->show.random();
  start->music = machine_->music.state();
  start->tones = machine_->player.Save();
  start->band = machine_->show.band();
  tones_->Save(*start);
  return start;
}

void Player::OnStep() {
  // A step act 2's scene goes on from: its song not yet issued.
  if (act_ != 2 || machine_->music.musicDone != 0) return;
  const auto slot = StepSlot(clock_.NowCycles(), act_start_cycles_);
  if (slot && step_states_[*slot] == nullptr) {
    step_states_[*slot] = Take(show::ActEntry::AtStep, act_);
  }
}

void Player::OnFadeEnd(int act) {
  act_ = std::min(act + 1, show::kActCount);
  act_start_cycles_ = clock_.NowCycles();
  if (act < show::kActCount && act_starts_[static_cast<std::size_t>(act + 1)] == nullptr) {
    act_starts_[static_cast<std::size_t>(act + 1)] = Take(show::ActEntry::AtStart, act + 1);
  }
  if (target_ && target_->kind == JumpTarget::Kind::ActStart && target_->act == act + 1) {
    Switch();
  }
}

namespace {

// A host that shares its thread (the page) breathes on every clock call.
class Breathing final : public platform::ClockHook {
 public:
  explicit Breathing(platform::clocks::WallClock& wall) : wall_(wall) {}
  void AfterTimePasses(int64_t) override { wall_.Breathe(); }

 private:
  platform::clocks::WallClock& wall_;
};

ShowMap MapShowOn(machine::Clock& clock) {
  class Marks final : public show::ShowObserver {
   public:
    Marks(machine::Clock& clock, ShowMap& map) : clock_(clock), map_(map) {}
    void OnMilestone(int act, show::Milestone milestone, uint64_t) override {
      if (milestone == show::Milestone::FadeEnd && act < show::kActCount) {
        map_.act_start_cycles[static_cast<std::size_t>(act)] = clock_.NowCycles();
      }
    }

   private:
    machine::Clock& clock_;
    ShowMap& map_;
  };
  ShowMap map;
  machine::TonePlayer player(clock);
  machine::TextScreen screen;
  music::MusicSequencer music(player, clock);
  Marks marks(clock, map);
  show::Show show(screen, music, clock, &marks);
  show.RunShow();
  map.end_cycles = clock.NowCycles();
  return map;
}

}  // namespace

ShowMap MapShow(platform::clocks::WallClock* breathe) {
  SimulatedPlayerClock simulated;
  platform::HookedClock clock(simulated);
  std::optional<Breathing> breathing;
  if (breathe != nullptr) clock.Add(breathing.emplace(*breathe));
  return MapShowOn(clock);
}

std::vector<ActStart> ActStartsOfShow() {
  SimulatedPlayerClock clock;
  machine::TextScreen screen;
  Player player(clock, screen, nullptr, {});
  [[maybe_unused]] const int code = player.Play();
  return player.ActStarts();
}

}  // namespace app
