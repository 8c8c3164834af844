#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "machine/text_screen.h"
#include "platform/calm.h"
#include "platform/display.h"
#include "platform/display_pace.h"
#include "platform/frame_presenter.h"
#include "platform/player_control.h"
#include "platform/signals.h"
#include "platform/stop_signal.h"
#include "platform/terminal/frame_renderer.h"
#include "platform/terminal/key_decoder.h"

namespace platform::console {

struct ConsoleOptions {
  Calm calm = Calm::Off;
  // The player the keys drive and whose gate the frames go through; none: q and Escape only.
  PlayerControl* player = nullptr;
};

// The text screen in a Windows console, drawn through the console's own calls: a screen buffer
// of our own is the alternate screen, WriteConsoleOutputW puts the cells in (the 16 colours
// are the console's, its colour table set to the screen's palette, the attribute byte as it is
// but for the blink bit; the gate, the blink and the calm rule are the frame presenter's),
// ReadConsoleInputW gives the keys and the size changes. Open() saves the input mode and the active
// buffer and starts the console thread, which draws at up to 60 frames a second, reads the keys and
// follows the size; Restore() makes the user's buffer active again and gives the mode back.
//
// Works in every console host (conhost, Windows Terminal, wine's); a host that also reads
// escape sequences draws the same.
class ConsoleDisplay final : public Display {
 public:
  ConsoleDisplay(const machine::TextScreen& screen, StopSignal& stop, ConsoleOptions options = {});
  ~ConsoleDisplay() override;

  // Show thread. Throws FatalError when standard output is not a console.
  void Open() override;
  // Show thread. Returns once the console shows columns x rows cells: a smaller one is asked
  // to grow to them, then the user to make it larger (q or Escape give up); without a keyboard,
  // or on giving up, throws FatalError naming the size. A stop meanwhile throws StopRequested.
  void EnterTextMode(int columns, int rows) override;
  void ShowFinalFrame() override;
  bool CanWaitForKey() const override;
  void WaitForKey() override;
  void Restore() override;
  DisplayCounters counters() const override;

 private:
  using SteadyTime = std::chrono::steady_clock::time_point;
  enum class Request : uint8_t { None, TextMode, FinalFrame, Key, Quit };
  enum class Answer : uint8_t { None, Fits, TooSmall, GaveUp, Done };
  // Idle: nothing shown yet (or the text mode failed); Prompting: the size prompt is up;
  // Showing: the cells go out.
  enum class State : uint8_t { Idle, Prompting, Showing };

  struct Size {
    int columns = 0;
    int rows = 0;
  };

  Answer Ask(Request request, std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  void Reply(Answer answer);

  // Console thread.
  void Run();
  bool HandleRequest();  // false once asked to quit
  void ReadInput();
  void HandleKey(terminal::Key key);
  void CheckSize();
  void TryToGrow(Size needed);
  Size NeededSize() {
    std::lock_guard lock(mutex_);
    return needed_;
  }
  Size WindowSize() const;
  void Clear();
  void DrawPrompt(Size size);
  void DrawIfDue(SteadyTime now, bool final_frame);
  void FollowPause();
  void ReleaseWaiters();

  // Gives the console back from the stop handling, on any thread.
  static void GiveBack(void* self);
  static void Wake(void* self, SignalEvent event);

  const machine::TextScreen& screen_;
  StopSignal& stop_;
  ConsoleOptions options_;

  // Set by the show thread before the console thread starts.
  bool opened_ = false;
  bool restored_ = false;
  bool keyboard_ = false;
  bool gave_up_at_prompt_ = false;
  void* input_ = nullptr;   // HANDLE: standard input, when it is a console
  void* output_ = nullptr;  // HANDLE: the buffer that was active
  bool owns_output_ = false;
  void* buffer_ = nullptr;       // HANDLE: ours
  void* wake_event_ = nullptr;   // HANDLE: a request or a stop
  void* frame_timer_ = nullptr;  // HANDLE: the next frame's time
  bool fine_tick_ = false;       // timeBeginPeriod(1) asked
  unsigned long saved_input_mode_ = 0;
  std::wstring saved_title_;
  DisplayRescue rescue_{};
  bool attached_ = false;
  std::thread thread_{};

  // Between the show thread and the console thread.
  std::mutex mutex_{};
  std::condition_variable answered_{};
  Request request_ = Request::None;
  Answer answer_ = Answer::None;
  Size answer_size_{};
  Size needed_{machine::kScreenColumns, machine::kScreenRows};

  // The console thread's own.
  State state_ = State::Idle;
  bool waiting_for_key_ = false;
  bool asked_to_grow_ = false;
  SteadyTime grow_until_{};
  bool input_closed_ = false;
  Size size_{};
  bool full_redraw_ = true;
  bool title_says_paused_ = false;
  SteadyTime next_frame_{};
  terminal::KeyDecoder keys_{};
  SteadyFrameClock frame_clock_{};
  FramePresenter presenter_{screen_, frame_clock_, options_.calm, options_.player};

  std::atomic<uint64_t> frames_drawn_ = 0;
  std::atomic<uint64_t> frames_skipped_ = 0;
  std::atomic<uint64_t> bytes_sent_ = 0;
};

}  // namespace platform::console
