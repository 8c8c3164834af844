#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "machine/text_screen.h"
#include "platform/display_pace.h"

namespace platform::picture {

// The screen as the original hardware drew it: 8 x 8 pixel glyphs, 640 x 400 pixels for the
// 80 x 50 cells, shown on a 4:3 monitor (each pixel 1.2 times as tall as wide).
inline constexpr int kGlyphWidthPx = 8;
inline constexpr int kGlyphHeightPx = 8;
inline constexpr int kFrameWidthPx = machine::kScreenColumns * kGlyphWidthPx;
inline constexpr int kFrameHeightPx = machine::kScreenRows * kGlyphHeightPx;
inline constexpr int kFramePixels = kFrameWidthPx * kFrameHeightPx;
inline constexpr int kRgbFrameBytes = kFramePixels * 3;
// The height the frame is shown at for a 4:3 picture.
inline constexpr int kAspectHeightPx = kFrameWidthPx * 3 / 4;

// An RGB image, 3 bytes a pixel, rows top first.
struct RgbImage {
  int width_px = 0;
  int height_px = 0;
  std::vector<uint8_t> pixels;
};

// The cells as pixels, 3 bytes (R, G, B) a pixel: for pictures and video.
void RasterizeRgb(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase,
                  std::span<uint8_t, kRgbFrameBytes> out);
RgbImage RasterizeImage(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase);
// The cells as 32-bit pixels 0x00RRGGBB: the layout graphics cards take without conversion.
void RasterizeXrgb(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase,
                   std::span<uint32_t, kFramePixels> out);
// The same for the cell rows first_row to first_row + row_count - 1 (0-based) alone, the rest of
// `out` left as it was: for a display that sends only the rows a frame changed.
void RasterizeRowsXrgb(std::span<const uint8_t, machine::kCellBytes> cells, BlinkPhase phase,
                       int first_row, int row_count, std::span<uint32_t, kFramePixels> out);

}  // namespace platform::picture
