#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string_view>

#include "platform/signals.h"

namespace platform::terminal {

// What the signal handlers need to give the terminal back or to pass a signal on to its thread,
// filled in by the display before it attaches to the program's signal handling. Plain data and
// lock-free atomics only: a handler may run on any thread, at any moment.
struct SignalShared {
  // The palette as read back (16 entries of up to 18 characters) is most of it.
  static constexpr std::size_t kRestoreCapacity = 1024;

  int output_fd = -1;
  int termios_fd = -1;  // -1 when neither input nor output is a terminal
  termios saved_termios{};
  int input_fd = -1;
  int saved_input_flags = 0;
  int saved_output_flags = 0;
  int wake_fd = -1;  // write end of the display's wake-up pipe

  // Two prepared sets of restoring bytes; `restore_index` names the one in force, so a new set
  // is written in full before a handler can see it.
  std::array<std::array<char, kRestoreCapacity>, 2> restore_bytes{};
  std::array<std::size_t, 2> restore_length{};
  std::atomic<int> restore_index = 0;
  // True while the terminal is taken over: between take-over and give-back, Ctrl-Z aside.
  std::atomic<bool> terminal_taken = false;
  // SIGCONTs so far, and their count when Ctrl-Z came: a process continued since then (a quick
  // fg) must not stop itself again.
  std::atomic<int> continue_count = 0;
  std::atomic<int> continue_count_at_suspend = 0;

  static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

  // The thread that owns the terminal (the show thread before and after the terminal thread):
  // prepares `bytes` as the restoring bytes and puts them in force.
  void SetRestoreBytes(std::string_view bytes);
  std::string_view restore_view() const;
};

// How long the restoring bytes may wait for a terminal that takes nothing: a signal handler
// cannot hold a crashing process for longer; the way out of a normal run waits longer, for a
// stalled ssh link (its reader paused for seconds) to take them.
inline constexpr int kRestoreWaitFromHandlerMs = 1000;
inline constexpr int kRestoreWaitAtEndMs = 5000;

// Gives the terminal back from any context, signal handlers included (async-signal-safe): the
// restoring bytes (waiting at most `wait_ms` for room), the saved terminal settings and file
// flags, and the typed keys dropped. SIGTTOU is held off meanwhile: after Ctrl-Z a parent
// shell may already have taken the terminal back, and a settings change from the background
// would otherwise stop the process before the terminal is restored. False where the restoring
// bytes could not all be written.
bool RestoreTerminal(const SignalShared& shared, int wait_ms = kRestoreWaitFromHandlerMs);

// The one line that tells how to give a terminal back by hand, for standard error where the
// restoring bytes could not be written (and the manual's SIGKILL recipe).
inline constexpr std::string_view kRecoveryLine =
    "textshow: the terminal took no output for 5 s; recover it with: stty sane; tput rmcup; "
    "tput cnorm; printf '\\033[?7h\\033]104\\007'\n";

// The wake-up bytes the handlers write for the display's thread.
inline constexpr char kWakeResize = static_cast<char>(SignalEvent::Resize);
inline constexpr char kWakeSuspend = static_cast<char>(SignalEvent::Suspend);
inline constexpr char kWakeContinue = static_cast<char>(SignalEvent::Continue);
inline constexpr char kWakeStop = static_cast<char>(SignalEvent::Stop);

// What the program's signal handlers do for a terminal described by `shared` (its context):
// give it back, and pass a signal on to its thread as a wake-up byte.
DisplayRescue MakeTerminalRescue(SignalShared& shared);

}  // namespace platform::terminal
