#pragma once

#include <thread>

#include "machine/text_screen.h"
#include "platform/display.h"
#include "platform/stop_signal.h"
#include "platform/terminal/capabilities.h"
#include "platform/terminal/frame_writer.h"
#include "platform/terminal/terminal_loop.h"
#include "platform/terminal/terminal_options.h"
#include "platform/terminal/terminal_requests.h"
#include "platform/terminal/terminal_takeover.h"

namespace platform::terminal {

// The text screen in a real terminal. Open() takes the terminal over (alternate screen, hidden
// cursor, no auto-wrap, no echo, keys one by one, Ctrl-C and Ctrl-Z still signals) and starts
// the terminal thread, which owns every read and write on the terminal from then on: it draws
// the cell memory at up to 60 frames a second, in the middle of a larger terminal on black,
// reads the keys and follows the signals. Every frame goes through the displays'
// FramePresenter (the player's gate, the blink, the calm rule). Restore() gives everything back
// as it was found. platform/README.md tells how the threads meet.
//
// The parts: this class is the show thread's side, its requests handed to the terminal thread
// through TerminalRequests; TerminalLoop is the terminal thread, its poll loop and its states.
// TerminalTakeover takes the terminal over and gives it back, FrameWriter sends the bytes and
// counts them, DecideSize and PromptScreen settle the size, RenderFrame makes the bytes of a
// frame, KeyDecoder reads the keys.
class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(const machine::TextScreen& screen, StopSignal& stop,
                  TerminalOptions options = {});
  ~TerminalDisplay() override;

  // Show thread. Takes the terminal over when standard output is one; throws FatalError when
  // the terminal cannot be set up.
  void Open() override;
  // Show thread, from SetTextMode. Returns once the terminal holds columns x rows cells and the
  // cell memory is being shown. A smaller terminal is asked to grow (unless it is known to lie
  // about it); if it does not, an interactive user is asked to make it larger (q or Escape give
  // up); otherwise, or on giving up, throws FatalError "Illegal function call" naming the size.
  // A stop meanwhile (Ctrl-C, a signal) throws StopRequested with its status, as anywhere else
  // in the show.
  void EnterTextMode(int columns, int rows) override;
  // Show thread, at the end of the show: draws the final cells, waits (a second at most) until
  // they are out, then restores.
  void ShowFinalFrame() override;
  // After a fatal error: a key can be awaited when input and output are the terminal and the
  // user has not just given up at the size prompt (that key was the answer).
  bool CanWaitForKey() const override;
  // Waits for one key typed from now on, or a stop request; at once when no key can be awaited.
  void WaitForKey() override;
  // Gives the terminal back as it was found. Idempotent; the destructor runs it too.
  void Restore() override;

  // Any thread.
  DisplayCounters counters() const override;
  ColorDepth color_depth() const { return chosen_.depth; }
  Charset charset() const { return chosen_.charset; }
  ResizeRequest resize_request() const { return chosen_.resize; }

 private:
  // The display's life on the show thread.
  enum class Lifetime : uint8_t { New, Open, Restored };

  StopSignal& stop_;
  const TerminalOptions options_;
  const TerminalChoices chosen_;

  // The show thread's: set before the terminal thread starts or after it has ended.
  Lifetime lifetime_ = Lifetime::New;
  Keyboard keyboard_ = Keyboard::Absent;
  bool output_is_terminal_ = false;
  bool gave_up_at_prompt_ = false;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  // Lent to the terminal thread while it runs.
  TerminalTakeover takeover_;
  FrameWriter writer_;
  // Between the two threads.
  TerminalRequests requests_;
  // The terminal thread's.
  TerminalLoop loop_;
  std::thread thread_{};
};

}  // namespace platform::terminal
