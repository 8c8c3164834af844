#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "machine/text_screen.h"
#include "platform/display.h"
#include "platform/display_pace.h"
#include "platform/frame_presenter.h"
#include "platform/picture/raster.h"
#include "platform/player_control.h"

namespace platform::web {

// The text screen as a canvas shows it: the same rasterizer and glyph table as the window,
// 640 x 400 pixels in the byte order of the canvas's ImageData (R, G, B, A), which the page
// copies out of the module's memory and stretches to 4:3. The page draws when it is ready for a
// frame, in its own turns; the show never waits for it. There is nothing to take over or give
// back, and no key is awaited: the page shows a fatal error itself.
//
// Every frame goes through the displays' one FramePresenter, on the page's frame times: the
// player's gate, the blink, the calm rule and the count of large transitions are its, as in
// the terminal and the window; the canvas only turns the cells into pixels.
class CanvasDisplay final : public Display {
 public:
  static constexpr int kRgbaFrameBytes = picture::kFramePixels * 4;

  explicit CanvasDisplay(const machine::TextScreen& screen, Calm calm = Calm::Off,
                         const PlayerControl* player = nullptr)
      : presenter_(screen, frame_time_, calm, player) {}

  // The canvas is always 80 x 50; any other mode is refused with "Illegal function call".
  void EnterTextMode(int columns, int rows) override;
  void Open() override {}
  void ShowFinalFrame() override {}
  bool CanWaitForKey() const override { return false; }
  void WaitForKey() override {}
  void Restore() override {}
  DisplayCounters counters() const override {
    return {.frames_drawn = frames_drawn_,
            .bytes_sent = frames_drawn_ * kRgbaFrameBytes,
            .large_transitions = presenter_.large_transitions()};
  }

  // Rasterizes the screen as it is now with the blink phase at `elapsed_ms` (the page's time
  // since the show began), which is also when the page shows it. Returns false, and leaves the
  // pixels alone, when nothing visible changed since the last frame, or when calm holds the
  // frame back (a large transition too soon after the last one).
  bool DrawFrame(int64_t elapsed_ms);

  uint64_t large_transitions() const { return presenter_.large_transitions(); }
  // Frames calm held back.
  uint64_t frames_held() const { return presenter_.frames_held(); }

  std::span<const uint8_t> rgba() const {
    return {reinterpret_cast<const uint8_t*>(pixels_.data()), kRgbaFrameBytes};
  }

 private:
  // The page's frame times, as DrawFrame is given them.
  SetFrameClock frame_time_;
  FramePresenter presenter_;
  uint64_t frames_drawn_ = 0;
  // First 0x00RRGGBB from the rasterizer, then converted in place to ImageData's byte order.
  std::array<uint32_t, picture::kFramePixels> pixels_{};
};

// 0x00RRGGBB as the four bytes R, G, B, 255 of a little-endian word (WebAssembly's order).
constexpr uint32_t CanvasPixel(uint32_t xrgb) {
  return 0xFF00'0000u | (xrgb & 0xFFu) << 16 | (xrgb & 0xFF00u) | (xrgb >> 16 & 0xFFu);
}

}  // namespace platform::web
