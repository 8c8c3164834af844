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

// 0x00RRGGBB as the four bytes R, G, B, 255 of a little-endian word (WebAssembly's order).
constexpr uint32_t CanvasPixel(uint32_t xrgb) {
  return 0xFF00'0000u | (xrgb & 0xFFu) << 16 | (xrgb & 0xFF00u) | (xrgb >> 16 & 0xFFu);
}

// What the page's shader draws with, the same tables the rasterizer uses: the glyphs, 8 bytes a
// code (rows top first, bit 7 the left pixel), and the palette, R, G, B a colour.
inline constexpr int kGlyphTableBytes = 256 * picture::kGlyphHeightPx;
std::span<const uint8_t, kGlyphTableBytes> GlyphTable();
std::span<const uint8_t, 16 * 3> PaletteRgb();

// The text screen as a canvas shows it: the same rasterizer and glyph table as the window,
// 640 x 400 pixels in the byte order of the canvas's ImageData (R, G, B, A), which the page
// copies out of the module's memory and stretches to 4:3. The page draws when it is ready for a
// frame, in its own turns; the show never waits for it. There is nothing to take over or give
// back, and no key is awaited: the page shows a fatal error itself.
//
// Every frame goes through the displays' one FramePresenter, on the page's frame times: the
// player's gate, the blink, the calm rule and the count of large transitions are its, as in
// the terminal and the window; the canvas only turns the cells into pixels.
//
// Where the page draws with WebGL its shader turns the cells into pixels itself: it is handed
// the cell bytes of the band that changed, the blink phase, the glyph table and the palette, and
// the module makes no pixels at all.
class CanvasDisplay final : public Display {
 public:
  static constexpr int kRgbaFrameBytes = picture::kFramePixels * 4;

  // Who turns the cells of a frame into pixels: the module (for a 2D canvas) or the page's GPU.
  enum class Pixels : uint8_t { Module, Page };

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
  // frame back (a large transition too soon after the last one). With Pixels::Page only the
  // band and cells() are brought up to date: rgba() is left as it was.
  bool DrawFrame(int64_t elapsed_ms, Pixels pixels = Pixels::Module);
  // Makes rgba() the whole of the picture last shown, as the module draws it: for a page that
  // turns from the GPU to the 2D canvas (its WebGL context lost) in the middle of a run.
  void RasterizeShown();

  uint64_t large_transitions() const { return presenter_.large_transitions(); }
  // Frames calm held back.
  uint64_t frames_held() const { return presenter_.frames_held(); }

  // The band of rows of pixels the last frame changed, which alone the page need put on the
  // canvas; rgba() holds the whole frame.
  int changed_top_px() const { return changed_top_px_; }
  int changed_height_px() const { return changed_height_px_; }
  std::span<const uint8_t> rgba() const {
    return {reinterpret_cast<const uint8_t*>(pixels_.data()), kRgbaFrameBytes};
  }
  // The cells and blink phase of the picture last shown (black until the first frame).
  const machine::CellBytes& cells() const { return drawn_cells_; }
  BlinkPhase phase() const { return drawn_phase_; }

 private:
  // Makes the rows first_row to first_row + row_count - 1 of rgba() from cells() and phase().
  void RasterizeRows(int first_row, int row_count);

  // The page's frame times, as DrawFrame is given them.
  SetFrameClock frame_time_;
  FramePresenter presenter_;
  uint64_t frames_drawn_ = 0;
  // What the page's canvas shows.
  machine::CellBytes drawn_cells_{};
  BlinkPhase drawn_phase_ = BlinkPhase::Shown;
  bool drawn_ = false;
  int changed_top_px_ = 0;
  int changed_height_px_ = 0;
  // The frame in ImageData's byte order: each frame's changed rows, made as 0x00RRGGBB by the
  // rasterizer, then converted in place.
  std::array<uint32_t, picture::kFramePixels> pixels_ = [] {
    std::array<uint32_t, picture::kFramePixels> black{};
    black.fill(CanvasPixel(0));
    return black;
  }();
};

}  // namespace platform::web
