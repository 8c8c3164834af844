/*
 * Acts on another program's window from outside, as a separate X client: it finds the window by
 * title, reads back the screen and sends keys, close requests and new geometry. The work goes over
 * one connection, opened by the constructor and closed by the destructor. FindWindow or
 * AwaitWindow yields the id that the window calls take. The two waits poll every 10 ms for up to
 * 500 tries, about five seconds, before giving up with nullopt. WatchRoot must run before the
 * action whose request AwaitFullscreenRequest is to catch.
 */
#include "tests/window/x_client.h"

#include <cstdio>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace window_test {

namespace {

// Windows come and go while the program starts (SDL may open and close one to probe the GL
// driver): asking about one that has just gone is no failure, whereas Xlib's default handler
// would end the test process.
int IgnoreVanishedWindows(Display*, XErrorEvent* error) {
  if (error->error_code == BadWindow) return 0;
  std::fprintf(stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
  return 0;
}

}  // namespace

XClient::XClient(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  // Xlib keeps one error handler for the whole process, so this covers other connections too.
  XSetErrorHandler(IgnoreVanishedWindows);
}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

// Looks only at direct children of the root, which suffices while no window manager puts windows
// inside frames of its own.
std::optional<WindowId> XClient::FindWindow(const std::string& title) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::optional<WindowId> found;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) != 0) {
    // The window shown on the screen: SDL may keep an unmapped one of the same name about
    // (its GL probe), and a key sent there is lost.
    for (unsigned i = 0; i < count && !found; ++i) {
      XWindowAttributes attributes{};
      // A zero status means the window vanished after XQueryTree listed it.
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0 ||
          attributes.map_state != IsViewable) {
        continue;
      }
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

std::optional<WindowId> XClient::AwaitWindow(const std::string& title) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (const std::optional<WindowId> window = FindWindow(title)) return window;
    usleep(10000);
  }
  return std::nullopt;
}

Rect XClient::Geometry(WindowId window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent; translating the window's own (0, 0)
  // gives it on the screen.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, attributes.width, attributes.height};
}

// Returns pixels row by row, so with a width of 1000 pixel (5, 2) is at index 2005; empty if the
// grab fails.
std::vector<uint32_t> XClient::GrabScreen(int width_px, int height_px) {
  std::vector<uint32_t> pixels;
  XImage* image =
      XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width_px),
                static_cast<unsigned>(height_px), AllPlanes, ZPixmap);
  if (image == nullptr) return pixels;
  // A 24-bit true-colour screen: the pixel value is 0xRRGGBB.
  pixels.reserve(static_cast<std::size_t>(width_px * height_px));
  for (int y = 0; y < height_px; ++y) {
    for (int x = 0; x < width_px; ++x) {
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    }
  }
  XDestroyImage(image);
  return pixels;
}

// Addresses the events to the window itself, so it needs no keyboard focus. The modifier state
// stays zero.
void XClient::PressKey(WindowId window, const char* key_name) {
  for (const int type : {KeyPress, KeyRelease}) {
    XEvent event{};
    event.xkey.type = type;
    event.xkey.display = display_;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display_);
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display_, XStringToKeysym(key_name));
    XSendEvent(display_, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
  }
  XFlush(display_);
}

void XClient::AskToClose(WindowId window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the message goes to the client that created the window, which decides
  // how to respond.
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void XClient::WatchRoot() {
  XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  // The round trip ensures the server has the selection before a later key press can trigger a
  // request.
  XSync(display_, False);
}

std::optional<long> XClient::AwaitFullscreenRequest(WindowId window) {
  const Atom state = XInternAtom(display_, "_NET_WM_STATE", False);
  const Atom fullscreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
  for (int attempt = 0; attempt < 500; ++attempt) {
    // XNextEvent would block on an empty queue and defeat the time limit. Events that don't match
    // are discarded.
    while (XPending(display_) > 0) {
      XEvent event{};
      XNextEvent(display_, &event);
      if (event.type == ClientMessage && event.xclient.window == window &&
          event.xclient.message_type == state &&
          static_cast<Atom>(event.xclient.data.l[1]) == fullscreen) {
        // The requested action: 1 adds full screen, 0 removes it.
        return event.xclient.data.l[0];
      }
    }
    usleep(10000);
  }
  return std::nullopt;
}

void XClient::MoveResize(WindowId window, const Rect& place) {
  XMoveResizeWindow(display_, window, place.x, place.y, static_cast<unsigned>(place.width),
                    static_cast<unsigned>(place.height));
  // The server has handled the resize on return, but the window's owner may not have redrawn yet.
  XSync(display_, False);
}

}  // namespace window_test
