#include "app/backends.h"

#include <optional>

#if SHOW_HAVE_TERMINAL
#include "platform/terminal/terminal_display.h"
#endif
#if SHOW_HAVE_SOUND
#include "platform/sound/sound_device.h"
#endif
#if SHOW_HAVE_WINDOW
#include "app/signal_stop.h"
#include "platform/window/window_display.h"
#endif

namespace app {
namespace {

#if SHOW_HAVE_TERMINAL
platform::terminal::TerminalOptions TerminalOptionsFor(const Options& options) {
  platform::terminal::TerminalOptions terminal;
  terminal.calm = options.calm;
  return terminal;
}

// The terminal the program was started from.
class TerminalBackend final : public LiveDisplay {
 public:
  TerminalBackend(const Options& options, const platform::TextScreen& screen,
                  platform::StopSignal& stop)
      : terminal_(screen, stop, TerminalOptionsFor(options)) {}

  platform::DisplayDevice& device() override { return terminal_; }
  void Open() override { terminal_.Open(); }
  void ShowFinalFrame() override { terminal_.ShowFinalFrame(); }
  bool CanWaitForKey() const override { return terminal_.CanWaitForKey(); }
  void WaitForKey() override { terminal_.WaitForKey(); }
  void Restore() override { terminal_.Restore(); }
  DisplayCounters counters() const override {
    const auto stats = terminal_.stats();
    return {.frames_drawn = stats.frames_drawn,
            .frames_skipped = stats.frames_skipped,
            .bytes_sent = stats.bytes_sent};
  }

 private:
  platform::terminal::TerminalDisplay terminal_;
};
#endif

#if SHOW_HAVE_WINDOW
// An SDL window. The window has no terminal signals of its own to follow, so Ctrl-C and the
// termination signals in the terminal it was started from stop the show while it is open.
class WindowBackend final : public LiveDisplay {
 public:
  WindowBackend(const Options& options, const platform::TextScreen& screen,
                platform::StopSignal& stop)
      : stop_(stop), window_(screen, stop, WindowOptionsFor(options)) {}

  platform::DisplayDevice& device() override { return window_; }
  void Open() override {
    signals_.emplace(stop_);
    window_.Open();
  }
  void ShowFinalFrame() override { window_.ShowFinalFrame(); }
  bool CanWaitForKey() const override { return window_.CanWaitForKey(); }
  void WaitForKey() override { window_.WaitForKey(); }
  void Restore() override {
    window_.Restore();
    signals_.reset();
  }
  DisplayCounters counters() const override {
    const auto counters = window_.counters();
    return {.frames_drawn = counters.frames_drawn,
            .frames_skipped = counters.frames_skipped,
            .bytes_sent = counters.bytes_uploaded};
  }

 private:
  static platform::WindowOptions WindowOptionsFor(const Options& options) {
    platform::WindowOptions window;
    window.calm = options.calm;
    return window;
  }

  platform::StopSignal& stop_;
  std::optional<SignalStop> signals_;
  platform::WindowDisplay window_;
};
#endif

#if SHOW_HAVE_SOUND
class DeviceSound final : public SoundBackend {
 public:
  explicit DeviceSound(const platform::TimelineSource& timeline) : sound_(timeline) {}
  std::optional<std::string> Open() override { return sound_.Open(); }
  platform::ToneListener& listener() override { return sound_.listener(); }
  void Stop() override { sound_.Stop(); }

 private:
  platform::sound::LiveSound sound_;
};
#endif

}  // namespace

std::unique_ptr<SoundBackend> MakeSound([[maybe_unused]] const platform::TimelineSource& timeline) {
#if SHOW_HAVE_SOUND
  return std::make_unique<DeviceSound>(timeline);
#else
  return nullptr;
#endif
}

std::unique_ptr<LiveDisplay> MakeLiveDisplay([[maybe_unused]] const Options& options,
                                             [[maybe_unused]] const platform::TextScreen& screen,
                                             [[maybe_unused]] platform::StopSignal& stop) {
#if SHOW_HAVE_WINDOW
  if (options.screen == Screen::Window)
    return std::make_unique<WindowBackend>(options, screen, stop);
#endif
#if SHOW_HAVE_TERMINAL
  if (options.screen == Screen::Terminal)
    return std::make_unique<TerminalBackend>(options, screen, stop);
#endif
  return nullptr;
}

}  // namespace app
