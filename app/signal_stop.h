#pragma once

#include "platform/stop_signal.h"

namespace app {

// While it lives, SIGINT, SIGTERM and SIGHUP ask the show to stop with 128 + the signal's number
// (130 for Ctrl-C), and a second one ends the process at once with the signal's own action. For
// displays that are not a terminal (the terminal display handles its signals itself). One at a
// time: the handlers reach the stop signal through one static pointer.
class SignalStop {
 public:
  explicit SignalStop(platform::StopSignal& stop);
  ~SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;
};

}  // namespace app
