#include "platform/window/window_display.h"

#include <SDL.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "machine/fatal_error.h"
#include "platform/frame_presenter.h"
#include "platform/picture/raster.h"
#include "platform/quiet_stderr.h"
#include "platform/window/window_events.h"
#include "platform/window/x_connection.h"

namespace platform::window {
namespace {

using Clock = std::chrono::steady_clock;
// How often WaitForKey looks at the stop signal, which has no way to wake it.
constexpr auto kStopPollPeriod = std::chrono::milliseconds(50);

std::string SdlFailure(const char* call) {
  return std::string(call) + ": " + SDL_GetError();
}

// A display server gone away ends the show as a lost terminal does.
constexpr int kConnectionLostExitStatus = 129;

}  // namespace

// The window, its renderer and the frame's texture: made, used and destroyed on the render
// thread only.
class WindowDisplay::Renderer {
 public:
  ~Renderer() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (video_ready_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // Empty when the window is up, else what failed.
  // `display` is told when the display server goes away.
  std::string Open(const WindowOptions& options, WindowDisplay* display) {
    {
      // Wayland's library complains on its own when it finds no server; SDL tells us anyway.
      QuietStderr quiet;
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return SdlFailure("SDL_Init(SDL_INIT_VIDEO)");
    }
    video_ready_ = true;
    // Without a display server SDL falls back on drivers that draw where nobody looks (the
    // console's frame buffer, off screen) or on none. Unless the user chose a driver, a window
    // needs a desktop's.
    const std::string_view driver = SDL_GetCurrentVideoDriver();
    const char* chosen = SDL_getenv("SDL_VIDEODRIVER");
    if ((chosen == nullptr || *chosen == '\0') && driver != "x11" && driver != "wayland" &&
        driver != "cocoa" && driver != "windows") {
      return "no display server: SDL found only its '" + std::string(driver) + "' video driver";
    }

    int width_px = options.width_px, height_px = options.height_px;
    if (width_px <= 0 || height_px <= 0) {
      SDL_Rect usable{0, 0, picture::kFrameWidthPx, picture::kAspectHeightPx};
      SDL_GetDisplayUsableBounds(0, &usable);
      const int scale = std::max(
          1, std::min(usable.w / picture::kFrameWidthPx, usable.h / picture::kAspectHeightPx));
      width_px = picture::kFrameWidthPx * scale;
      height_px = picture::kAspectHeightPx * scale;
    }
    const Uint32 flags = SDL_WINDOW_RESIZABLE |
                         (options.fullscreen == Fullscreen::On ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, width_px, height_px, flags);
    if (window_ == nullptr) return SdlFailure("SDL_CreateWindow");
    WatchConnection(display);
    // Present in step with the monitor where it can; the loop keeps to 60 frames a second
    // itself where it cannot (a virtual display).
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, 0);
    if (renderer_ == nullptr) return SdlFailure("SDL_CreateRenderer");
    // The 640 x 400 frame drawn into 640 x 480: the 4:3 picture, letterboxed by SDL.
    if (SDL_RenderSetLogicalSize(renderer_, picture::kFrameWidthPx, picture::kAspectHeightPx) !=
        0) {
      return SdlFailure("SDL_RenderSetLogicalSize");
    }
    return MakeTexture() ? std::string() : SdlFailure("SDL_CreateTexture");
  }

  // The texture goes with the graphics device, which a driver may reset.
  bool MakeTexture() {
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 picture::kFrameWidthPx, picture::kFrameHeightPx);
    if (texture_ == nullptr) return false;
    // Sharp pixels: each screen pixel takes the colour of the one frame pixel under it.
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    return true;
  }

  void Draw(std::span<const uint32_t, picture::kFramePixels> pixels) {
    SDL_UpdateTexture(texture_, nullptr, pixels.data(), picture::kFrameWidthPx * 4);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(renderer_);
    const SDL_Rect picture{0, 0, picture::kFrameWidthPx, picture::kAspectHeightPx};
    SDL_RenderCopy(renderer_, texture_, nullptr, &picture);
    SDL_RenderPresent(renderer_);
  }

  void ToggleFullscreen() {
    const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
                      SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  }

  void Hide() { SDL_HideWindow(window_); }

  // A display server that goes away stops the show (129) through the program's own way out.
  void WatchConnection(WindowDisplay* display) { WatchXConnection(window_, display->lost_); }
  void SetTitle(const std::string& title) { SDL_SetWindowTitle(window_, title.c_str()); }

 private:
  bool video_ready_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
};

void WindowDisplay::Open() {
  std::unique_lock lock(mutex_);
  if (thread_.joinable()) return;
  lifecycle_ = Lifecycle::Opening;
  // SDL would install SIGINT and SIGTERM handlers that only post a quit event, left in place
  // after the program's own handling ends; the program handles its signals itself. Set here,
  // before SDL's first thread, since SDL's hints take no lock.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  try {
    thread_ = std::thread([this] { RenderThread(); });
  } catch (const std::system_error& error) {
    // No thread to be had (a process limit).
    throw machine::FatalError(machine::kIllegalFunctionCall,
                              std::string("OpenWindow (cannot start the window's thread: ") +
                                  std::strerror(error.code().value()) + ")");
  }
  state_changed_.wait(lock, [this] { return lifecycle_ != Lifecycle::Opening; });
  if (lifecycle_ == Lifecycle::Running) return;
  const std::string where = "OpenWindow (" + open_error_ + ")";
  lock.unlock();
  thread_.join();
  throw machine::FatalError(machine::kIllegalFunctionCall, where);
}

void WindowDisplay::EnterTextMode(int columns, int rows) {
  const std::string where =
      "EnterTextMode(" + std::to_string(columns) + ", " + std::to_string(rows) + ")";
  if (columns != machine::kScreenColumns || rows != machine::kScreenRows) {
    throw machine::FatalError(machine::kIllegalFunctionCall, where);
  }
  std::lock_guard lock(mutex_);
  if (!WindowUp())
    throw machine::FatalError(machine::kIllegalFunctionCall, where + ": the window is not open");
}

void WindowDisplay::ShowFinalFrame() {
  std::unique_lock lock(mutex_);
  if (!WindowUp()) return;
  const uint64_t request = ++frames_requested_;
  wake_renderer_.notify_all();
  state_changed_.wait(lock, [&] { return frames_presented_ >= request || !WindowUp(); });
}

bool WindowDisplay::CanWaitForKey() const {
  std::lock_guard lock(mutex_);
  return lifecycle_ == Lifecycle::Running;
}

void WindowDisplay::WaitForKey() {
  std::unique_lock lock(mutex_);
  const uint64_t keys_before = keys_pressed_;
  while (lifecycle_ == Lifecycle::Running && keys_pressed_ == keys_before && !stop_.requested()) {
    state_changed_.wait_for(lock, kStopPollPeriod);
  }
}

void WindowDisplay::Restore() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    if (lifecycle_ == Lifecycle::ConnectionLost) {
      // Its thread waits in Xlib's handler for the process to end; the window cannot be closed.
      thread_.detach();
      return;
    }
    lifecycle_ = Lifecycle::Stopping;
  }
  wake_renderer_.notify_all();
  thread_.join();
}

DisplayCounters WindowDisplay::counters() const {
  return {.frames_drawn = frames_drawn_.load(std::memory_order_relaxed),
          .frames_skipped = frames_skipped_.load(std::memory_order_relaxed),
          .bytes_sent = bytes_sent_.load(std::memory_order_relaxed),
          .large_transitions = large_transitions_.load(std::memory_order_relaxed)};
}

void WindowDisplay::OnClosed() {
  stop_.Request(kWindowClosedExitStatus);
  std::lock_guard lock(mutex_);
  if (lifecycle_ == Lifecycle::Running) lifecycle_ = Lifecycle::ClosedByUser;
  state_changed_.notify_all();
}

bool WindowDisplay::Abandoned() const {
  std::lock_guard lock(mutex_);
  return lifecycle_ == Lifecycle::ConnectionLost;
}

void WindowDisplay::OnConnectionLost(void* self) {
  auto& display = *static_cast<WindowDisplay*>(self);
  display.stop_.Request(kConnectionLostExitStatus);
  {
    std::lock_guard lock(display.mutex_);
    display.lifecycle_ = Lifecycle::ConnectionLost;
    display.state_changed_.notify_all();
  }
#ifdef _WIN32
  // Only an X server is ever lost this way.
  for (;;) SDL_Delay(1'000'000);
#else
  for (;;) pause();
#endif
}

void WindowDisplay::RenderThread() {
  RunRenderer();
  // SDL keeps per-thread data (its error text) that only this call frees for a thread it did
  // not start.
  SDL_TLSCleanup();
}

void WindowDisplay::RunRenderer() {
  Renderer renderer;
  {
    std::string error = renderer.Open(options_, this);
    std::lock_guard lock(mutex_);
    open_error_ = std::move(error);
    lifecycle_ = open_error_.empty() ? Lifecycle::Running : Lifecycle::NotOpen;
    state_changed_.notify_all();
    if (lifecycle_ != Lifecycle::Running) return;
  }

  const SteadyFrameClock steady;
  FramePresenter presenter(screen_,
                           options_.frame_clock != nullptr ? *options_.frame_clock : steady,
                           options_.calm, options_.player);
  presenter.Begin();
  std::vector<uint32_t> pixels(picture::kFramePixels);
  bool redraw = true;
  bool title_says_paused = false;
  Clock::time_point next_frame_at = Clock::now();
  for (;;) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) {
      const WindowEventOutcome outcome = InterpretWindowEvent(event);
      if (outcome.key_pressed) {
        std::lock_guard lock(mutex_);
        ++keys_pressed_;
        state_changed_.notify_all();
      }
      if (options_.player != nullptr) options_.player->Press(outcome.player);
      switch (outcome.action) {
        case WindowAction::None:
          break;
        case WindowAction::Redraw:
          if (event.type == SDL_RENDER_DEVICE_RESET) renderer.MakeTexture();
          redraw = true;
          break;
        case WindowAction::ToggleFullscreen:
          renderer.ToggleFullscreen();
          redraw = true;
          break;
        case WindowAction::Quit:
          stop_.Request(kQuitKeyExitStatus);
          break;
        case WindowAction::Close:
          renderer.Hide();
          OnClosed();
          break;
      }
    }

    uint64_t request = 0;
    {
      std::lock_guard lock(mutex_);
      if (lifecycle_ == Lifecycle::Stopping) break;
      request = frames_requested_;
    }
    if (options_.player != nullptr && options_.player->paused() != title_says_paused) {
      title_says_paused = !title_says_paused;
      renderer.SetTitle(title_says_paused ? options_.title + " \u2014 paused" : options_.title);
    }
    const FramePresenter::Outcome outcome = presenter.Next();
    const bool held = outcome == FramePresenter::Outcome::Held;
    if (outcome == FramePresenter::Outcome::Show) {
      picture::RasterizeXrgb(presenter.cells(), presenter.phase(),
                             std::span<uint32_t, picture::kFramePixels>(pixels));
    }
    // Held back by the calm rule: a window that needs drawing gets the picture it showed.
    if (outcome == FramePresenter::Outcome::Show || redraw) {
      renderer.Draw(std::span<const uint32_t, picture::kFramePixels>(pixels));
      redraw = false;
      presenter.Presented();
      large_transitions_.store(presenter.large_transitions(), std::memory_order_relaxed);
      frames_drawn_.fetch_add(1, std::memory_order_relaxed);
      bytes_sent_.fetch_add(picture::kFramePixels * 4, std::memory_order_relaxed);
    }

    std::unique_lock lock(mutex_);
    // A final frame asked for is presented only once the calm rule lets it through.
    if (!held) frames_presented_ = request;
    state_changed_.notify_all();
    const Clock::time_point frame_end = Clock::now();
    if (frame_end >= next_frame_at) {
      const int64_t late_frames = (frame_end - next_frame_at) / kFramePeriod;
      frames_skipped_.fetch_add(static_cast<uint64_t>(late_frames), std::memory_order_relaxed);
      next_frame_at += kFramePeriod * (late_frames + 1);
    }
    wake_renderer_.wait_until(lock, next_frame_at, [&] {
      return lifecycle_ == Lifecycle::Stopping || frames_requested_ != request;
    });
  }

  std::lock_guard lock(mutex_);
  lifecycle_ = Lifecycle::NotOpen;
  state_changed_.notify_all();
}

}  // namespace platform::window
