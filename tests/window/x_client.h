#pragma once

// A client of an X server for the window's tests: finds a window by its title, takes the
// screen's pixels as `xwd -root` would, and sends keys and the window manager's close request.
// Xlib stays in x_client.cpp: its macros (None, Bool, Status) clash with everything else.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace window_test {

using WindowId = unsigned long;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

class XClient {
 public:
  explicit XClient(const std::string& display_name);
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  bool ok() const { return display_ != nullptr; }

  // The top-level window with this title, waiting a few seconds for it to appear.
  std::optional<WindowId> AwaitWindow(const std::string& title);
  // Its place on the screen and size.
  Rect Geometry(WindowId window);
  // The screen's pixels, 0xRRGGBB, rows top first; empty if it cannot be read.
  std::vector<uint32_t> GrabScreen(int width_px, int height_px);
  // Presses and releases a key by its X name ("q", "Escape", "F11", "Shift_L").
  void PressKey(WindowId window, const char* key_name);
  // What a window manager sends when the window's close button is clicked.
  void AskToClose(WindowId window);

  // Stands in for a window manager's full screen: WatchRoot() first, then AwaitFullscreenRequest
  // gives the next full-screen request a window sends the manager (1 add, 0 remove, 2 toggle),
  // and MoveResize carries it out.
  void WatchRoot();
  std::optional<long> AwaitFullscreenRequest(WindowId window);
  void MoveResize(WindowId window, const Rect& place);

 private:
  std::optional<WindowId> FindWindow(const std::string& title);
  _XDisplay* display_ = nullptr;
};

}  // namespace window_test
