#pragma once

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

// The program's signal handling: the one place that turns SIGINT, SIGTERM and SIGHUP into a stop
// for every display. While it lives:
//   SIGINT, SIGTERM, SIGHUP  ask the show to stop with 128 + the signal's number (130 for Ctrl-C);
//                            a second one, when the show has not stopped, gives the display back
//                            and ends the process with the signal's own action;
//   SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT
//                            give the display back, then the signal's own action;
// and while a display is attached (a terminal, which has job control and a size):
//   SIGTSTP, SIGCONT, SIGWINCH  wake the display's thread, which acts on them.
// Signal handlers can be handed nothing, so the handlers reach the stop and the display through
// the one piece of static state in the program; one SignalHandling, and one display, at a time.
class SignalHandling {
 public:
  explicit SignalHandling(StopSignal& stop);
  ~SignalHandling();
  SignalHandling(const SignalHandling&) = delete;
  SignalHandling& operator=(const SignalHandling&) = delete;

  // The display the handlers give back; `rescue` must outlive the attachment.
  static void Attach(const DisplayRescue& rescue);
  static void Detach();

  // Ctrl-Z's own action, for the display's thread once it has given the terminal back: stops the
  // whole process and returns after SIGCONT, with the handler back in place.
  static void StopProcessForSuspend();
};

}  // namespace platform
