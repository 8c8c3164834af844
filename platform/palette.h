#pragma once

#include <array>
#include <cstdint>

namespace platform {

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;

  // 0x00RRGGBB, the layout of the rasterizer's pixels.
  constexpr uint32_t Packed() const {
    return uint32_t{red} << 16 | uint32_t{green} << 8 | uint32_t{blue};
  }
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// The sixteen display colours as the colour text adapter put them on the monitor: two levels of
// each primary (0xAA, and 0x55 added for the light half), and brown, which the monitor made by
// halving the green of dark yellow. Every display (terminal, window, pictures, page) draws these.
inline constexpr std::array<Rgb, 16> kPalette = {{
    {0x00, 0x00, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0x00},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00},
    {0xAA, 0x00, 0xAA},
    {0xAA, 0x55, 0x00},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0x55, 0x55, 0xFF},
    {0x55, 0xFF, 0x55},
    {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55},
    {0xFF, 0x55, 0xFF},
    {0xFF, 0xFF, 0x55},
    {0xFF, 0xFF, 0xFF},
}};

}  // namespace platform
