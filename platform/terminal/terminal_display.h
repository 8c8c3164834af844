#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "machine/text_screen.h"
#include "platform/calm.h"
#include "platform/display.h"
#include "platform/display_pace.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"
#include "platform/terminal/frame_renderer.h"
#include "platform/terminal/frame_writer.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/size_negotiation.h"
#include "platform/terminal/terminal_takeover.h"

namespace platform::terminal {

using platform::Calm;

struct TerminalOptions {
  Calm calm = Calm::Off;
  // The user's choice (--colors); otherwise chosen from the terminal's environment and
  // terminfo (capabilities.h).
  std::optional<ColorDepth> color_depth;
  // Otherwise from the locale, as capabilities.h says.
  std::optional<Charset> charset;
  // Otherwise sent unless the terminal is known to lie about it.
  std::optional<ResizeRequest> resize_request;
  int input_fd = 0;  // standard input and output unless a test says
  int output_fd = 1;
  // The player the keys drive and whose gate the frames go through; none: q and Escape only.
  PlayerControl* player = nullptr;
};

// The text screen in a real terminal. Open() takes the terminal over (alternate screen, hidden
// cursor, no auto-wrap, no echo, keys one by one, Ctrl-C and Ctrl-Z still signals) and starts
// the terminal thread, which owns every read and write on the terminal from then on: it draws
// the cell memory at up to 60 frames a second, in the middle of a larger terminal on black,
// reads the keys and follows the signals. When calm, every frame is put to the calm rule
// (platform/calm.h) first. Restore() gives everything back as it was found.
// platform/README.md tells how the threads meet.
//
// The parts: TerminalTakeover takes the terminal over and gives it back, FrameWriter sends the
// bytes and counts them, DecideSize and PromptScreen settle the size, RenderFrame makes the
// bytes of a frame, KeyDecoder reads the keys. This class holds the requests of the show
// thread and the terminal thread's poll loop and states.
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
  ColorDepth color_depth() const { return depth_; }
  Charset charset() const { return charset_; }
  ResizeRequest resize_request() const { return resize_; }

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;

  // The show thread asks one thing at a time and waits for its answer (Quit excepted): the
  // request and the answer are under mutex_, a byte on the wake-up pipe tells the thread.
  enum class Request : uint8_t { None, TextMode, FinalFrame, Key, Quit };
  enum class Answer : uint8_t { None, Fits, TooSmall, GaveUp, Done };
  // The display's life on the show thread.
  enum class Lifetime : uint8_t { New, Open, Restored };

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

  // The answer and the terminal's size when it was given.
  struct Answered {
    Answer answer = Answer::None;
    TerminalSize size{};
  };

  // Show thread.
  Answered Ask(Request request, TerminalSize needed = {},
               std::optional<std::chrono::milliseconds> limit = std::nullopt);
  void WakeThread() const;

  // Terminal thread.
  void Run();
  bool HandleRequests();  // false once asked to quit
  void HandleWake(char what);
  void HandleKey(Key key);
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

  const machine::TextScreen& screen_;
  StopSignal& stop_;
  TerminalOptions options_;
  ColorDepth depth_ = ColorDepth::Basic16;
  Charset charset_ = Charset::Ascii;
  ResizeRequest resize_ = ResizeRequest::Send;
  bool can_draw_ = true;

  // Set by the show thread, before the terminal thread starts or after it has ended.
  Lifetime lifetime_ = Lifetime::New;
  Keyboard keyboard_ = Keyboard::Absent;
  bool output_is_terminal_ = false;
  bool gave_up_at_prompt_ = false;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  TerminalTakeover takeover_;
  FrameWriter writer_;
  std::thread thread_{};

  // Between the show thread and the terminal thread.
  mutable std::mutex mutex_{};
  std::condition_variable answered_{};
  Request request_ = Request::None;
  TerminalSize requested_size_{};
  Answer answer_ = Answer::None;
  TerminalSize answer_size_{};

  // Owned by the terminal thread.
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
  SteadyTime blink_epoch_{};
  FrameSchedule schedule_{};
  ShownScreen shown_{};
  machine::CellBytes cells_{};
  std::string frame_{};  // the next frame's bytes, handed to the writer
  // The cells and blink phase of the last frame sent, for the calm rule; black until then.
  machine::CellBytes sent_cells_{};
  BlinkPhase sent_phase_ = BlinkPhase::Shown;
  CalmPolicy calm_policy_{};

  // Written by the terminal thread, read by any.
  std::atomic<uint64_t> large_transitions_ = 0;
};

}  // namespace platform::terminal
