#include "platform/window/x_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>

#if SHOW_HAVE_XLIB && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#define SHOW_WATCH_X_CONNECTION 1
#else
#define SHOW_WATCH_X_CONNECTION 0
#endif

namespace platform::window {

#if SHOW_WATCH_X_CONNECTION
void WatchXConnection(SDL_Window* window, const XConnectionLost& lost) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  // Xlib's own handler would print its line first: the program says what it has to say itself.
  XSetIOErrorHandler([](Display*) { return 0; });
  XSetIOErrorExitHandler(
      info.info.x11.display,
      [](Display*, void* data) {
        const auto& what = *static_cast<const XConnectionLost*>(data);
        what.call(what.context);
      },
      const_cast<XConnectionLost*>(&lost));
}
#else
void WatchXConnection(SDL_Window*, const XConnectionLost&) {}
#endif

}  // namespace platform::window
