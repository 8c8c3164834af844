#pragma once

#include "app/show_stats.h"
#include "platform/text_screen.h"

namespace app {

// What the executable needs of a real display (a terminal, a window) beyond the device the
// text screen drives: taking it over, the last frame, the key wait after a fatal error, giving
// it back.
class LiveDisplay {
 public:
  virtual ~LiveDisplay() = default;
  virtual platform::DisplayDevice& device() = 0;
  // Takes the display over; throws platform::FatalError when it cannot serve.
  virtual void Open() = 0;
  // Shows the final cells and waits until they are out.
  virtual void ShowFinalFrame() = 0;
  // After a fatal error: true when a key can be awaited (input and output are the console).
  virtual bool CanWaitForKey() const = 0;
  virtual void WaitForKey() = 0;
  // Gives the display back as it was found; idempotent.
  virtual void Restore() = 0;
  virtual DisplayCounters counters() const = 0;
};

}  // namespace app
