#pragma once

struct SDL_Window;

namespace platform::window {

// What to call when the X server goes away: `call(context)`, on the thread whose X call found
// it. It must not return, as Xlib would then end the process.
struct XConnectionLost {
  void (*call)(void* context) = nullptr;
  void* context = nullptr;
};

// On X11, replaces Xlib's reaction to a server that went away ("X connection to :0 broken",
// then exit(1)) with `lost`, which must outlive the window's connection. Nothing elsewhere
// (Wayland, a build without Xlib). Kept apart: Xlib's headers define None, Display and Window
// as macros and types.
void WatchXConnection(SDL_Window* window, const XConnectionLost& lost);

}  // namespace platform::window
