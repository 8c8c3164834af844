#include "app/backends.h"

#if SHOW_HAVE_TERMINAL
#include "platform/terminal/terminal_display.h"
#endif
#if SHOW_HAVE_SOUND
#include "platform/sound/sound_device.h"
#endif

namespace app {
namespace {

#if SHOW_HAVE_TERMINAL
platform::terminal::TerminalOptions TerminalOptionsFor(const Options& options) {
  platform::terminal::TerminalOptions terminal;
  terminal.calm = options.calm == Calm::On ? platform::terminal::Calm::On
                                           : platform::terminal::Calm::Off;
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
#if SHOW_HAVE_TERMINAL
  return std::make_unique<TerminalBackend>(options, screen, stop);
#else
  return nullptr;
#endif
}

}  // namespace app
