#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "machine/text_screen.h"
#include "platform/frame_presenter.h"
#include "platform/stop_signal.h"
#include "platform/terminal/capabilities.h"
#include "platform/terminal/frame_renderer.h"
#include "platform/terminal/frame_writer.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/size_negotiation.h"
#include "platform/terminal/terminal_options.h"
#include "platform/terminal/terminal_requests.h"
#include "platform/terminal/terminal_takeover.h"

namespace platform::terminal {

// The terminal thread: its poll loop and its state machine. It owns every read and write on the
// terminal while it runs: it settles the size, draws the frames the FramePresenter lets through,
// reads the keys and follows the signals, and answers the show thread's requests
// (TerminalRequests). The takeover and the writer are lent to it by TerminalDisplay while the
// thread runs. Everything here but large_transitions() is the terminal thread's alone.
//
// A new state goes into State with its transitions in the table below; a new request into
// HandleRequests; a new wake-up (a signal) into HandleWake.
class TerminalLoop {
 public:
  TerminalLoop(const machine::TextScreen& screen, StopSignal& stop, const TerminalOptions& options,
               const TerminalChoices& chosen, TerminalTakeover& takeover, FrameWriter& writer,
               TerminalRequests& requests);
  TerminalLoop(const TerminalLoop&) = delete;
  TerminalLoop& operator=(const TerminalLoop&) = delete;

  // Show thread, before the terminal thread starts: what it reads and is woken by; the blink
  // counts from here.
  void Prepare(Keyboard keyboard, int wake_read_fd);
  // The terminal thread's body; returns once asked to quit.
  void Run();

  // Any thread.
  uint64_t large_transitions() const { return presenter_.large_transitions(); }

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // The terminal thread's states.
  //
  //   Idle            taken over, nothing shown: before SetTextMode, or after it failed
  //   AwaitingResize  the terminal was asked to grow and has kGrowWait to do so
  //   Prompting       the size prompt is up, until the terminal fits or the user gives up
  //   Showing         frames of the cell memory go out
  //   Suspended       given back for Ctrl-Z, and while continued in the background;
  //                   resume_to_ is where it returns
  //   OutputGone      a write failed: nothing more is drawn; keys are still read
  //
  //   text mode asked, or (AwaitingResize, Prompting) a resize or the grow deadline:
  //                     the size is checked (DecideSize):
  //     fits              -> Showing (OutputGone if the output has gone), answer Fits
  //     never asked       -> AwaitingResize, the resize request sent (not where withheld)
  //     asked, time left  -> AwaitingResize
  //     a keyboard        -> Prompting, the prompt drawn
  //     no keyboard       -> Idle, answer TooSmall
  //   AwaitingResize, Prompting: q, Escape, input closed, a stop -> Idle, answer GaveUp
  //   Showing: a resize -> Showing, redrawn in full, centred anew
  //   Showing: a write fails (EIO, EPIPE: the terminal has gone) -> OutputGone, and the show
  //                     is stopped with 129, as a hangup would: nobody can see it
  //   any: reading the keys finds the terminal gone (0 bytes in raw mode, EIO) -> the same
  //                     stop, keys no more
  //   any but Suspended: Ctrl-Z -> Suspended: the frame under way drained (half a second at
  //                     most), the terminal given back, the process stopped
  //   Suspended: continued in the foreground -> resume_to_ (Idle in place of a size check
  //                     under way, which is made again), taken over, redrawn in full
  //   Suspended: continued in the background -> Suspended, until the next continue
  //   any other: continued after a stop from outside (SIGSTOP) -> the same state, the raw mode
  //                     set again, redrawn in full
  //   a text mode asked while Suspended is checked on resuming.
  enum class State : uint8_t { Idle, AwaitingResize, Prompting, Showing, Suspended, OutputGone };

  // What the show thread waits for, on the terminal thread's side; each answer ends the wait.
  //   TextMode              answered by the size check, or GaveUp (see above)
  //   FinalFrameToDraw      the final frame is drawn as soon as the writer is free ...
  //   FinalFrameGoingOut    ... and answered Done once all of it is out (or nothing changed);
  //                         asked in any state but Showing, answered at once
  //   Key                   answered Done at the next key, a stop or the input closing; at
  //                         once after a stop or with the output gone
  enum class Wait : uint8_t { Nothing, TextMode, FinalFrameToDraw, FinalFrameGoingOut, Key };

  // When the next frame is due and how it is drawn.
  struct FrameSchedule {
    SteadyTime next{};
    // A frame time passed while the terminal was still taking the frame before: the newest
    // cells go out as soon as it is done.
    bool missed = false;
    // Full until the first frame and whenever what the terminal shows is not known.
    Redraw redraw = Redraw::Full;
  };

  bool HandleRequests();  // false once asked to quit
  void HandleWake(char what);
  void HandleKey(Key key);
  void ReadKeys();
  // The title says "paused" while the player is.
  void FollowPause();
  // Nothing more will answer a key wait or a size prompt (a stop, the input closed).
  void ReleaseWaiters();
  void Reply(Answer answer);
  bool Negotiating() const { return state_ == State::AwaitingResize || state_ == State::Prompting; }
  void GiveUpTextMode();
  void CheckSize();
  void Suspend();
  void Resume();
  void DrawIfDue(SteadyTime now);
  // Held: the calm rule keeps the frame back for now; Unchanged: nothing to send.
  enum class Rendered : uint8_t { Sent, Unchanged, Held };
  Rendered RenderNow(SteadyTime now);
  void WriteSome();
  // The bytes under way are all out, or the output has gone.
  void AllOut();
  // The terminal went away without a hangup: the show stops as on SIGHUP.
  void TerminalGone();
  int PollTimeoutMs(SteadyTime now) const;

  // Lent, or set before the thread starts.
  StopSignal& stop_;
  const TerminalOptions options_;
  const TerminalChoices chosen_;
  TerminalTakeover& takeover_;
  FrameWriter& writer_;
  TerminalRequests& requests_;
  Keyboard keyboard_ = Keyboard::Absent;
  int wake_read_fd_ = -1;

  State state_ = State::Idle;
  State resume_to_ = State::Idle;
  Wait wait_ = Wait::Nothing;
  bool input_closed_ = false;
  TerminalSize needed_{machine::kScreenColumns, machine::kScreenRows};
  TerminalSize size_{};
  std::optional<SteadyTime> grow_deadline_{};
  KeyDecoder keys_{};
  bool title_says_paused_ = false;
  SteadyTime escape_deadline_{};
  FrameSchedule schedule_{};
  ShownScreen shown_{};
  std::string frame_{};  // the next frame's bytes, handed to the writer
  const SteadyFrameClock steady_clock_{};
  FramePresenter presenter_;
};

}  // namespace platform::terminal
