#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "machine/text_screen.h"
#include "platform/calm.h"
#include "platform/display.h"
#include "platform/display_pace.h"
#include "platform/picture/raster.h"
#include "platform/player_control.h"

namespace platform::web {

// The text screen as a canvas shows it: the same rasterizer and glyph table as the window,
// 640 x 400 pixels in the byte order of the canvas's ImageData (R, G, B, A), which the page
// copies out of the module's memory and stretches to 4:3. The page draws when it is ready for a
// frame, in its own turns; the show never waits for it. There is nothing to take over or give
// back, and no key is awaited: the page shows a fatal error itself.
//
// When calm, every frame is put to the displays' one calm rule (CalmPolicy) before it is made,
// and the blinking slows to the calm cycle, as in the terminal and the window. With a player,
// the cells come through its gate: while a jump races to its state the canvas keeps what it
// showed (blinking on).
class CanvasDisplay final : public Display {
 public:
  static constexpr int kRgbaFrameBytes = picture::kFramePixels * 4;

  explicit CanvasDisplay(const machine::TextScreen& screen, Calm calm = Calm::Off,
                         const PlayerControl* player = nullptr)
      : screen_(screen), calm_(calm), player_(player) {}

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
            .large_transitions = large_transitions()};
  }

  // Rasterizes the screen as it is now with the blink phase at `elapsed_ms`. Returns false, and
  // leaves the pixels alone, when neither the cells nor the phase changed since the last frame,
  // or when calm holds the frame back (a large transition too soon after the last one).
  bool DrawFrame(int64_t elapsed_ms);

  // Frames shown that changed more than a quarter of the screen by a flash transition (the
  // calm rule's large transitions), counted whether calm is on or not.
  uint64_t large_transitions() const {
    return calm_ == Calm::On ? calm_policy_.large_transitions() : large_transitions_;
  }
  // Frames calm held back.
  uint64_t frames_held() const { return frames_held_; }

  std::span<const uint8_t> rgba() const {
    return {reinterpret_cast<const uint8_t*>(pixels_.data()), kRgbaFrameBytes};
  }

 private:
  const machine::TextScreen& screen_;
  Calm calm_ = Calm::Off;
  const PlayerControl* player_ = nullptr;
  CalmPolicy calm_policy_;
  uint64_t large_transitions_ = 0;
  uint64_t frames_held_ = 0;
  // What the canvas shows: black until the first frame.
  machine::CellBytes cells_{};
  BlinkPhase phase_ = BlinkPhase::Shown;
  bool drawn_ = false;
  uint64_t frames_drawn_ = 0;
  // First 0x00RRGGBB from the rasterizer, then converted in place to ImageData's byte order.
  std::array<uint32_t, picture::kFramePixels> pixels_{};
};

// 0x00RRGGBB as the four bytes R, G, B, 255 of a little-endian word (WebAssembly's order).
constexpr uint32_t CanvasPixel(uint32_t xrgb) {
  return 0xFF00'0000u | (xrgb & 0xFFu) << 16 | (xrgb & 0xFF00u) | (xrgb >> 16 & 0xFFu);
}

}  // namespace platform::web
