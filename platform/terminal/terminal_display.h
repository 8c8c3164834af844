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
#include "platform/display.h"
#include "platform/display_pace.h"
#include "platform/stop_signal.h"
#include "platform/terminal/charset.h"
#include "platform/terminal/colors.h"
#include "platform/terminal/frame_renderer.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/terminal_signals.h"

namespace platform::terminal {

using platform::Calm;

struct TerminalOptions {
  Calm calm = Calm::Off;
  std::optional<ColorDepth> color_depth;  // default: from TERM and COLORTERM
  std::optional<Charset> charset;         // default: from the locale's codeset
  int input_fd = 0;                       // standard input and output unless a test says
  int output_fd = 1;
};

// The text screen in a real terminal. Open() takes the terminal over (alternate screen, hidden
// cursor, no auto-wrap, no echo, keys one by one, Ctrl-C and Ctrl-Z still signals) and starts
// the terminal thread, which owns every read and write on the terminal from then on: it draws
// the cell memory at up to 60 frames a second, reads the keys and follows the signals.
// Restore() gives everything back as it was found. platform/README.md tells how the threads meet.
class TerminalDisplay final : public Display {
 public:
  TerminalDisplay(const machine::TextScreen& screen, StopSignal& stop,
                  TerminalOptions options = {});
  ~TerminalDisplay() override;
  TerminalDisplay(const TerminalDisplay&) = delete;
  TerminalDisplay& operator=(const TerminalDisplay&) = delete;

  // Show thread. Takes the terminal over when standard output is one; throws FatalError when
  // the terminal cannot be set up.
  void Open() override;
  // Show thread, from SetTextMode. Returns once the terminal holds columns x rows cells and the
  // cell memory is being shown. A smaller terminal is asked to grow; if it does not, an
  // interactive user is asked to make it larger (q, Escape or Ctrl-C give up); otherwise, or on
  // giving up, throws FatalError "Illegal function call" naming the sizes.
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

 private:
  enum class Mode : uint8_t { Idle, AwaitingResize, Prompting, Showing };
  enum class Answer : uint8_t { None, Fits, TooSmall, GaveUp, Done };
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Terminal thread.
  void Run();
  void HandleWake(char what);
  void HandleKey(Key key);
  void InputClosed();
  // A key wait ends, a size prompt gives up: nothing more will answer them.
  void ReleaseWaiters();
  bool HandleRequests();  // false once asked to quit
  void CheckSize();
  void Reply(Answer answer);
  void ApplyRawMode();
  void TakeOver();
  void GiveBack();
  void Suspend();
  void Resume();
  void DrawPrompt();
  void RenderNow(SteadyTime now, Redraw redraw);
  void WriteSome();
  void Drain(std::chrono::milliseconds limit);
  void Send(std::string_view bytes);
  int PollTimeoutMs(SteadyTime now) const;

  TerminalSize QuerySize() const;
  std::string RestoreBytes() const;
  void WakeThread() const;

  const machine::TextScreen& screen_;
  StopSignal& stop_;
  TerminalOptions options_;
  ColorDepth depth_ = ColorDepth::Basic16;
  Charset charset_ = Charset::Ascii;
  bool input_is_terminal_ = false;
  bool output_is_terminal_ = false;
  bool opened_ = false;
  bool restored_ = false;
  bool gave_up_at_prompt_ = false;
  TerminalSize original_size_{};
  int wake_read_fd_ = -1;
  SignalShared shared_{};
  DisplayRescue rescue_{};
  std::thread thread_{};

  // Requests from the show thread and the thread's answers, under mutex_.
  mutable std::mutex mutex_{};
  std::condition_variable answered_{};
  bool quit_requested_ = false;
  bool text_mode_requested_ = false;
  bool final_frame_requested_ = false;
  bool key_requested_ = false;
  Answer answer_ = Answer::None;
  TerminalSize answer_size_{};
  int needed_columns_ = machine::kScreenColumns;
  int needed_rows_ = machine::kScreenRows;

  // Set on the show thread before the terminal thread starts or by that thread alone after.
  bool resize_asked_ = false;

  // Owned by the terminal thread.
  Mode mode_ = Mode::Idle;
  bool suspended_ = false;
  bool output_broken_ = false;
  bool input_closed_ = false;
  bool awaiting_key_ = false;
  bool awaiting_final_frame_ = false;
  bool final_frame_rendered_ = false;
  bool redraw_in_full_ = true;
  bool frame_missed_ = false;
  TerminalSize size_{};
  KeyDecoder keys_{};
  SteadyTime escape_deadline_{};
  SteadyTime resize_deadline_{};
  SteadyTime next_frame_{};
  SteadyTime blink_epoch_{};
  ShownScreen shown_{};
  machine::CellBytes cells_{};
  std::string pending_{};  // bytes of the frame under way
  std::size_t pending_sent_ = 0;
  bool pending_is_frame_ = false;

  std::atomic<uint64_t> frames_drawn_ = 0;
  std::atomic<uint64_t> frames_skipped_ = 0;
  std::atomic<uint64_t> bytes_sent_ = 0;
};

}  // namespace platform::terminal
