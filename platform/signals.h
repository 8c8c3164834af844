#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/stop_signal.h"

namespace platform {

// What a signal asks of the display's own thread.
enum class SignalEvent : char { Stop = 'S', Suspend = 'Z', Continue = 'C', Resize = 'W' };

// What a display gives the signal handlers so that every way out of the program gives it back.
// Both functions run inside a handler, on any thread, at any moment: async-signal-safe calls and
// lock-free atomics only.
struct DisplayRescue {
  // Gives the display back: a terminal's restoring bytes and settings.
  void (*give_back)(void* context) = nullptr;
  // Tells the display's thread of a stop, Ctrl-Z, a continue or a resize.
  void (*wake)(void* context, SignalEvent event) = nullptr;
  void* context = nullptr;
};

// What a write to a closed pipe does while the handling lives.
//   Stop  SIGPIPE stops the show like SIGTERM (141): a trace piped to `head`.
//   Fail  SIGPIPE is ignored and the write fails with EPIPE: a recording that feeds ffmpeg
//         hears of a dying encoder from its writes.
enum class PipeWrites : uint8_t { Stop, Fail };

// The program's signal handling: the one place that turns a signal into a stop for every run,
// with or without a display. While it lives, every signal whose default action ends the process
// and that was not ignored when the program started (nohup, `trap '' HUP` stay as they were):
//   SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGXCPU,
//   SIGIO, SIGSTKFLT and the real-time signals
//        ask the show to stop with 128 + the signal's number, so the run ends as on SIGTERM:
//        files removed, the display given back, the figures printed. A second one, when the
//        show has not stopped, gives the display back and ends the process with the signal's
//        own action (SIGXCPU comes again each second up to the hard limit: the run has that
//        second to end). The same signal again within 0.1 s of the first is that one relayed
//        (timeout --foreground passes on the Ctrl-C the terminal sent too), not a second;
//   SIGPIPE (with PipeWrites::Stop), SIGXFSZ
//        ask for the same stop; they come from the program's own writes, which fail at the same
//        time (EPIPE, EFBIG), so a repeat is only the next write failing and changes nothing;
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS
//        give the display back, remove the files being written, then the signal's own action:
//        the program cannot be trusted to go on;
// and while a display is attached (a terminal, which has job control and a size):
//   SIGTSTP, SIGCONT, SIGWINCH  wake the display's thread, which acts on them.
// SIGKILL and SIGSTOP cannot be caught: after SIGKILL the terminal stays as the show left it.
// Signal handlers can be handed nothing, so the handlers reach the stop, the display and the
// files through the one piece of static state in the program; one SignalHandling, and one
// display, at a time.
class SignalHandling {
 public:
  explicit SignalHandling(StopSignal& stop, PipeWrites pipes = PipeWrites::Stop);
  ~SignalHandling();
  SignalHandling(const SignalHandling&) = delete;
  SignalHandling& operator=(const SignalHandling&) = delete;

  // The display the handlers give back; `rescue` must outlive the attachment.
  static void Attach(const DisplayRescue& rescue);
  static void Detach();

  // A file being written under a temporary name (`path` must stay valid until forgotten): a
  // signal that ends the process at once removes it, so no half file outlives the program.
  // False when every slot is taken (the file is then only removed on the ordinary way out).
  static bool RemoveOnAbruptEnd(const char* path);
  static void Forget(const char* path);
  // A child program (ffmpeg) that a signal ending the process at once kills (SIGKILL), so none
  // is left running orphaned. False when every slot is taken.
  static bool KillOnAbruptEnd(pid_t child);
  static void ForgetChild(pid_t child);

  // Ctrl-Z's own action, for the display's thread once it has given the terminal back: stops the
  // whole process and returns after SIGCONT, with the handler back in place.
  static void StopProcessForSuspend();
};

}  // namespace platform
