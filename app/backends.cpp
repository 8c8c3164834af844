/*
 * Picks, through build macros and the user's options, the concrete display and sound classes
 * behind the abstract interfaces the rest of the program holds. The preprocessor decides which
 * backends exist at all, and Options then selects among those. HasDisplay answers from the same
 * macros without building anything, so it can be asked before MakeDisplay.
 */
#include "app/backends.h"

#if SHOW_HAVE_CONSOLE
#include "platform/console/console_display.h"
#elif SHOW_HAVE_TERMINAL
#include "platform/terminal/terminal_display.h"
#endif
#if SHOW_HAVE_WINDOW
#include "platform/window/window_display.h"
#endif
#if PLATFORM_SOUND_HAS_SDL
#include "platform/sound/live_sound_output.h"
#include "platform/sound/sdl_audio_device.h"
#else
#include "platform/no_sound_output.h"
#endif

#ifndef SHOW_HAVE_TERMINAL
// An undefined macro counts as 0 in #if, but HasDisplay uses these two in ordinary expressions,
// which would not compile without a value.
#define SHOW_HAVE_TERMINAL 0
#endif
#ifndef SHOW_HAVE_WINDOW
#define SHOW_HAVE_WINDOW 0
#endif

namespace app {

std::unique_ptr<platform::SoundOutput> MakeSoundOutput(
    [[maybe_unused]] const platform::TimelineSource& timeline) {
#if PLATFORM_SOUND_HAS_SDL
  return std::make_unique<platform::sound::LiveSoundOutput>(
      timeline, std::make_unique<platform::sound::SdlAudioDevice>());
#else
  return std::make_unique<platform::NoSoundOutput>();
#endif
}

// Terminal is answered from SHOW_HAVE_TERMINAL alone, so a build with the console display has to
// set that macro too.
bool HasDisplay(Screen screen) {
  switch (screen) {
    case Screen::Window:
      return SHOW_HAVE_WINDOW != 0;
    case Screen::Terminal:
      return SHOW_HAVE_TERMINAL != 0;
  }
  // Without a default label above, compilers can warn when a new Screen value is not handled; this
  // line serves values outside the enumeration.
  return false;
}

std::unique_ptr<platform::Display> MakeDisplay([[maybe_unused]] const Options& options,
                                               [[maybe_unused]] const machine::TextScreen& screen,
                                               [[maybe_unused]] platform::StopSignal& stop,
                                               [[maybe_unused]] platform::PlayerControl* player) {
#if SHOW_HAVE_WINDOW
  if (options.screen == Screen::Window) {
    platform::window::WindowOptions window;
    window.calm = options.calm;
    window.player = player;
    return std::make_unique<platform::window::WindowDisplay>(screen, stop, window);
  }
#endif
#if SHOW_HAVE_CONSOLE
  // Windows: the console's own display; its colours are the console's sixteen.
  if (options.screen == Screen::Terminal) {
    // Nothing on this branch reads options.colors.
    return std::make_unique<platform::console::ConsoleDisplay>(
        screen, stop, platform::console::ConsoleOptions{options.calm, player});
  }
#elif SHOW_HAVE_TERMINAL
  if (options.screen == Screen::Terminal) {
    using platform::terminal::ColorDepth;
    platform::terminal::TerminalOptions terminal;
    terminal.calm = options.calm;
    terminal.player = player;
    // Detect sets nothing, which leaves color_depth at the default TerminalOptions gives it.
    switch (options.colors) {
      case Colors::Detect:
        break;
      case Colors::Basic16:
        terminal.color_depth = ColorDepth::Basic16;
        break;
      case Colors::Palette256:
        terminal.color_depth = ColorDepth::Palette256;
        break;
      case Colors::TrueColor:
        terminal.color_depth = ColorDepth::TrueColor;
        break;
    }
    return std::make_unique<platform::terminal::TerminalDisplay>(screen, stop, terminal);
  }
#endif
  return nullptr;
}

}  // namespace app
