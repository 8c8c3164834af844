/*
 * Turns one SDL event into a window action, an any-key flag and a player key, keeping no state and
 * leaving the window to the caller. Key presses are filtered first: repeats, F11 and lone
 * modifiers return before the any-key flag can be set. Event types not handled here give the
 * default outcome, which asks for nothing.
 */
#include "platform/window/window_events.h"

namespace platform::window {
namespace {

bool IsModifier(SDL_Keycode key) {
  switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_SCROLLLOCK:
    case SDLK_MODE:
      return true;
    default:
      return false;
  }
}

PlayerKey PlayerKeyOf(SDL_Keycode key) {
  switch (key) {
    case SDLK_SPACE:
      return PlayerKey::Pause;
    case SDLK_r:
    case SDLK_HOME:
      return PlayerKey::Restart;
    case SDLK_n:
    case SDLK_RIGHT:
      return PlayerKey::NextAct;
    case SDLK_p:
    case SDLK_LEFT:
      return PlayerKey::PreviousAct;
    case SDLK_COMMA:
      return PlayerKey::StepBack;
    case SDLK_PERIOD:
      return PlayerKey::StepForward;
    default:
      return PlayerKey::None;
  }
}

}  // namespace

WindowEventOutcome InterpretWindowEvent(const SDL_Event& event) {
  switch (event.type) {
    // SDL_QUIT also comes from SIGINT and SIGTERM when nothing else handles them.
    case SDL_QUIT:
      return {WindowAction::Close, false};
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          return {WindowAction::Close, false};
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
          return {WindowAction::Redraw, false};
        default:
          return {};
      }
    case SDL_RENDER_TARGETS_RESET:
    // The caller checks for this event type again, since its texture must be remade before the
    // redraw.
    case SDL_RENDER_DEVICE_RESET:
      return {WindowAction::Redraw, false};
    case SDL_KEYDOWN: {
      // Without this, holding F11 would flip full screen back and forth.
      if (event.key.repeat != 0) return {};
      const SDL_Keycode key = event.key.keysym.sym;
      if (key == SDLK_F11) return {WindowAction::ToggleFullscreen, false};
      if (IsModifier(key)) return {};
      const bool quits = key == SDLK_q || key == SDLK_ESCAPE;
      // Keys without a player meaning still count as a press: x gives None, true, None, while n
      // gives None, true, NextAct.
      return {quits ? WindowAction::Quit : WindowAction::None, true, PlayerKeyOf(key)};
    }
    default:
      return {};
  }
}

}  // namespace platform::window
