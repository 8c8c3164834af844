#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "machine/text_screen.h"
#include "platform/display.h"
#include "platform/display_pace.h"
#include "platform/frame_presenter.h"
#include "platform/player_control.h"
#include "platform/stop_signal.h"
#include "platform/window/x_connection.h"

namespace platform::window {

enum class Fullscreen : uint8_t { Off, On };

struct WindowOptions {
  // The window's size at start; 0 x 0 is the largest whole multiple of 640 x 480 that fits the
  // screen's usable area.
  int width_px = 0;
  int height_px = 0;
  Fullscreen fullscreen = Fullscreen::Off;
  Calm calm = Calm::Off;
  // Where the blink and the calm rule take their time; none: the steady clock.
  const FrameClock* frame_clock = nullptr;
  std::string title = "textshow";
  // The player the keys drive and whose gate the frames go through; none: q and Escape only.
  PlayerControl* player = nullptr;
};

// The text screen in an SDL2 window: 640 x 400 pixels of 8 x 8 glyphs shown at 4:3, scaled with
// sharp pixels to the window and letterboxed; F11 toggles full screen.
//
// Threads: Open() starts the render thread, which creates the window, pumps its events and draws
// (SDL wants a window's events pumped on the thread that made it). It copies the cells
// at up to 60 frames a second through the displays' FramePresenter (the player's gate, the blink,
// the calm rule) and draws only what it lets through. The show thread
// never waits for it, except in ShowFinalFrame. q or Escape raise the stop signal with 0, closing
// the window with 130. Restore() (also the destructor) stops and joins the render thread, which
// closes the window. An X server that goes away ends the show as a hangup would (129), through
// the program's own way out, rather than through Xlib's exit.
class WindowDisplay final : public Display {
 public:
  WindowDisplay(const machine::TextScreen& screen, StopSignal& stop, WindowOptions options = {})
      : screen_(screen), stop_(stop), options_(std::move(options)) {}
  ~WindowDisplay() override { Restore(); }

  // Opens the window; throws FatalError("Illegal function call", the reason) when there is no
  // display to open it on.
  void Open() override;
  // Succeeds for 80 x 50 once the window is open.
  void EnterTextMode(int columns, int rows) override;
  // Draws the cells as they are now and returns once they are on the window.
  void ShowFinalFrame() override;
  // After a fatal error: the window takes the key while it is open.
  bool CanWaitForKey() const override;
  // Returns at a key press, the window closing or a stop request.
  void WaitForKey() override;
  // Closes the window; idempotent.
  void Restore() override;
  DisplayCounters counters() const override;
  // The X server went away: the window's thread waits in Xlib for the process to end.
  bool Abandoned() const override;

 private:
  class Renderer;
  void RenderThread();
  void RunRenderer();
  void OnClosed();
  // Xlib's word, on the window thread, that the X server has gone (x_connection.h). Never
  // returns: Xlib would end the process if it did.
  [[noreturn]] static void OnConnectionLost(void* self);

  const machine::TextScreen& screen_;
  StopSignal& stop_;
  const WindowOptions options_;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable wake_renderer_;  // a frame request or the stop
  std::condition_variable state_changed_;  // open, a frame presented, a key, the window closed
  // The window's life, guarded by mutex_:
  //   NotOpen         before Open, after the window failed to open (open_error_ says why) or
  //                   once the render thread has ended
  //   Opening         the render thread is making the window; Open waits
  //   Running         the window is up and frames go out
  //   ClosedByUser    the user closed the window (the stop is raised); the thread goes on
  //   Stopping        Restore asked the thread to end (from Running or ClosedByUser)
  //   ConnectionLost  the X server went away: the render thread waits for the process to end,
  //                   and nothing may touch the window again (from any state but NotOpen)
  enum class Lifecycle : uint8_t {
    NotOpen,
    Opening,
    Running,
    ClosedByUser,
    Stopping,
    ConnectionLost
  };
  // The render thread has a window: frames may be asked for.
  bool WindowUp() const {
    return lifecycle_ == Lifecycle::Running || lifecycle_ == Lifecycle::ClosedByUser ||
           lifecycle_ == Lifecycle::Stopping;
  }

  // Guarded by mutex_.
  Lifecycle lifecycle_ = Lifecycle::NotOpen;
  std::string open_error_;
  uint64_t keys_pressed_ = 0;
  uint64_t frames_requested_ = 0;
  uint64_t frames_presented_ = 0;

  std::atomic<uint64_t> frames_drawn_ = 0;
  std::atomic<uint64_t> frames_skipped_ = 0;
  std::atomic<uint64_t> bytes_sent_ = 0;
  std::atomic<uint64_t> large_transitions_ = 0;
  const XConnectionLost lost_{&WindowDisplay::OnConnectionLost, this};
};

}  // namespace platform::window
