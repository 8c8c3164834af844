#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform/player_control.h"

namespace platform::window {

// What one window event asks of the display.
enum class WindowAction : uint8_t {
  None,
  Redraw,            // the picture was lost or the window changed size
  ToggleFullscreen,  // F11
  Quit,              // q or Escape: the show ends at once, as in the terminal
  Close,             // the window was closed (or the program interrupted)
};

struct WindowEventOutcome {
  WindowAction action = WindowAction::None;
  // A key that answers "Hit any key" after a fatal error: not a modifier alone, not F11.
  bool key_pressed = false;
  // What the key asks of the player: space, r or Home, n or Right, p or Left, ',' and '.'.
  PlayerKey player = PlayerKey::None;
};

// Exit statuses of the stops the window raises: q or Escape end the show normally, closing the
// window ends it as Ctrl-C does.
inline constexpr int kQuitKeyExitStatus = 0;
inline constexpr int kWindowClosedExitStatus = 130;

WindowEventOutcome InterpretWindowEvent(const SDL_Event& event);

}  // namespace platform::window
