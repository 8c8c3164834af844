#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "machine/text_screen.h"

namespace platform {

// What the player is asked to do, besides pausing. The show thread carries it out at its next
// clock call (app/player.h says how).
enum class PlayerCommand : uint8_t {
  None,
  Restart,      // the program's start
  NextAct,      // the start of the next act
  PreviousAct,  // the start of this act, or of the one before within this one's first 2 s
  StepBack,     // 5 s back
  StepForward,  // 5 s on
  SeekTo,       // an instant of the show's virtual time
};

struct PlayerRequest {
  PlayerCommand command = PlayerCommand::None;
  int64_t cycles = 0;  // SeekTo's instant, in timer cycles since the program's start

  friend constexpr bool operator==(const PlayerRequest&, const PlayerRequest&) = default;
};

// A key's meaning to the player, the same in every display.
enum class PlayerKey : uint8_t {
  None,
  Pause,
  Restart,
  NextAct,
  PreviousAct,
  StepBack,
  StepForward
};

// What a run offers. On the steady pace the show is a pure function of virtual time, so every
// command is exact; on the live pace its course depends on the computer and only a restart (a
// new run) makes sense.
enum class Seeking : uint8_t { RestartOnly, Exact };

enum class PlayState : uint8_t { Playing, Paused };

// Where the displays, the page and the show thread meet for the player: the pause and one
// pending command, which the clocks read on every call as they read the StopSignal, and the
// gate that keeps the screens a jump races through from the displays. Lock-free atomics only:
// the display threads, the page's turns and the show thread never wait on one another here.
// The run owns it; displays and clocks hold a pointer (none: no player).
class PlayerControl {
 public:
  explicit PlayerControl(Seeking seeking) : seeking_(seeking) {}
  PlayerControl(const PlayerControl&) = delete;
  PlayerControl& operator=(const PlayerControl&) = delete;

  // Any thread.
  Seeking seeking() const noexcept { return seeking_; }
  bool Offers(PlayerCommand command) const noexcept {
    return command != PlayerCommand::None &&
           (seeking_ == Seeking::Exact || command == PlayerCommand::Restart);
  }
  void Set(PlayState state) noexcept {
    paused_.store(state == PlayState::Paused, std::memory_order_release);
  }
  void TogglePause() noexcept {
    bool was = paused_.load(std::memory_order_relaxed);
    while (!paused_.compare_exchange_weak(was, !was, std::memory_order_acq_rel)) {
    }
  }
  bool paused() const noexcept { return paused_.load(std::memory_order_acquire); }
  // Leaves the command for the show thread; one not yet taken is replaced. False, and nothing
  // left, when this run does not offer it.
  bool Post(PlayerRequest request) noexcept {
    if (!Offers(request.command)) return false;
    const uint64_t cycles = request.cycles < 0 ? 0 : static_cast<uint64_t>(request.cycles);
    command_.store(cycles << kCommandBits | static_cast<uint64_t>(request.command),
                   std::memory_order_release);
    return true;
  }
  // A key from a display: a pause toggles at once, a command is posted.
  void Press(PlayerKey key) noexcept {
    switch (key) {
      case PlayerKey::None:
        return;
      case PlayerKey::Pause:
        TogglePause();
        return;
      case PlayerKey::Restart:
        static_cast<void>(Post({PlayerCommand::Restart}));
        return;
      case PlayerKey::NextAct:
        static_cast<void>(Post({PlayerCommand::NextAct}));
        return;
      case PlayerKey::PreviousAct:
        static_cast<void>(Post({PlayerCommand::PreviousAct}));
        return;
      case PlayerKey::StepBack:
        static_cast<void>(Post({PlayerCommand::StepBack}));
        return;
      case PlayerKey::StepForward:
        static_cast<void>(Post({PlayerCommand::StepForward}));
        return;
    }
  }

  // Show thread: a plain load on every clock call, the exchange only when there is one.
  bool command_pending() const noexcept { return command_.load(std::memory_order_relaxed) != 0; }
  std::optional<PlayerRequest> TakeCommand() noexcept {
    if (!command_pending()) return std::nullopt;
    const uint64_t word = command_.exchange(0, std::memory_order_acq_rel);
    if (word == 0) return std::nullopt;
    return PlayerRequest{static_cast<PlayerCommand>(word & kCommandMask),
                         static_cast<int64_t>(word >> kCommandBits)};
  }

  // Show thread: the cell writes from here to ShowFrames are not shown; displays keep what
  // they show (blinking on) until then. A sequence lock: the count is odd while hidden.
  void HideFrames() noexcept {
    if (frames_.load(std::memory_order_relaxed) % 2 == 1) return;
    // Acquire: a copy that ends (below) before this in the count's order saw none of the
    // writes that follow.
    frames_.fetch_add(1, std::memory_order_acquire);
  }
  void ShowFrames() noexcept {
    if (frames_.load(std::memory_order_relaxed) % 2 == 0) return;
    // Release: a copy that finds the new count sees every write made while hidden.
    frames_.fetch_add(1, std::memory_order_release);
  }
  bool frames_hidden() const noexcept { return frames_.load(std::memory_order_acquire) % 2 == 1; }

  // A display's thread: copies the cells into `out` when they may be shown, that is when no
  // hidden write can have reached the copy; otherwise leaves `out` as it was and says so.
  bool CopyShownCells(const machine::TextScreen& screen,
                      std::span<uint8_t, machine::kCellBytes> out) const noexcept {
    const uint32_t before = frames_.load(std::memory_order_acquire);
    if (before % 2 == 1) return false;
    machine::CellBytes copy{};
    screen.CopyCells(copy);
    // A read that writes nothing, with release: ordered after the copy's relaxed loads, and
    // (as a read-modify-write) reading the newest count. Had the copy seen a hidden write, the
    // count read here is past `before`. This needs no fence, which ThreadSanitizer cannot
    // follow.
    if (frames_.fetch_add(0, std::memory_order_release) != before) return false;
    std::copy(copy.begin(), copy.end(), out.begin());
    return true;
  }

 private:
  static constexpr int kCommandBits = 8;
  static constexpr uint64_t kCommandMask = (1u << kCommandBits) - 1;
  static_assert(std::atomic<uint64_t>::is_always_lock_free);

  const Seeking seeking_;
  std::atomic<bool> paused_ = false;
  // The instant above the command's number; 0 when none waits.
  std::atomic<uint64_t> command_ = 0;
  mutable std::atomic<uint32_t> frames_ = 0;
};

// The cells a display may show: through the player's gate when there is one.
inline bool CopyCellsToShow(const machine::TextScreen& screen, const PlayerControl* player,
                            std::span<uint8_t, machine::kCellBytes> out) noexcept {
  if (player == nullptr) {
    screen.CopyCells(out);
    return true;
  }
  return player->CopyShownCells(screen, out);
}

}  // namespace platform
