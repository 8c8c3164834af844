#pragma once

#include <cstdint>

#include "machine/text_screen.h"

namespace platform {

// What every display has done so far, counted the same way everywhere so that the statistics
// can print them in one column.
struct DisplayCounters {
  // Frames that went out to the device whole: a terminal's bytes written, a window's or a
  // canvas's picture presented.
  uint64_t frames_drawn = 0;
  // Frame times (1/60 s) that passed while the device was still taking the frame before:
  // pictures the show made that were never shown.
  uint64_t frames_skipped = 0;
  // Bytes handed to the device: the terminal's output, the window's texture uploads, the
  // canvas's pixels.
  uint64_t bytes_sent = 0;
  // Frames shown that changed more than a quarter of the screen by a flash transition: the
  // large transitions of the calm rule (platform/calm.h), counted whether calm is on or not.
  uint64_t large_transitions = 0;
  // Frame times that passed while a terminal had not yet answered for the frames on their way
  // to it (a slow link): pictures held back so the screen is never far behind.
  uint64_t frames_waited = 0;

  friend constexpr bool operator==(const DisplayCounters&, const DisplayCounters&) = default;
};

// A real display of the text screen: a terminal, a window, a page's canvas. The screen calls
// EnterTextMode through the machine's port; the executable calls the rest, from the show
// thread, at the edges of the show. Everything in between (drawing, blinking, keys) is the
// display's own business on its own thread or the page's turns.
class Display : public machine::DisplayDevice {
 public:
  Display() = default;
  // A display owns a device and a thread: never copied.
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Takes the display over; throws machine::FatalError when it cannot serve.
  virtual void Open() = 0;
  // Shows the final cells and returns once they are out (a second at most).
  virtual void ShowFinalFrame() = 0;
  // After a fatal error: true when a key can be awaited (input and output are the console).
  virtual bool CanWaitForKey() const = 0;
  // Returns at a key, or at once when none can come; a stop request ends the wait too.
  virtual void WaitForKey() = 0;
  // Gives the display back as it was found. Idempotent; destructors call it too.
  virtual void Restore() = 0;
  // Any thread.
  virtual DisplayCounters counters() const = 0;
  // After Restore: the display's thread was left inside a library that holds a lock the
  // process's exit handlers take (Xlib, its X server gone), so the program must end without
  // running them.
  virtual bool Abandoned() const { return false; }
};

}  // namespace platform
