#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/picture/raster.h"

namespace platform::picture {

// The bytes of a PNG file holding `image`: 8-bit RGB, one IDAT chunk, rows unfiltered, zlib at
// its best compression and no time or text chunks, so that one image always gives the same
// bytes. Empty when the image's size and pixels disagree.
std::vector<uint8_t> EncodePng(const RgbImage& image);

// Writes `image` to `path` under a temporary name beside it, renamed into place only once
// complete, so a failure leaves no half-written file. Returns the one-line reason when it fails
// ("cannot write DIR/act1.png: No such file or directory"), nothing when written.
std::optional<std::string> WritePng(const std::string& path, const RgbImage& image);

}  // namespace platform::picture
