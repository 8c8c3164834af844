#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/picture/raster.h"
#include "platform/result.h"

namespace platform::picture {

// The bytes of a PNG file holding `image`: 8-bit RGB, one IDAT chunk, rows unfiltered, zlib at
// its best compression and no time or text chunks, so that one image always gives the same
// bytes. Empty when the image's size and pixels disagree.
std::vector<uint8_t> EncodePng(const RgbImage& image);

// Writes `image` to `path` whole or not at all (platform::OutputFile). The error is one line
// ("cannot write DIR/act1.png: No such file or directory").
[[nodiscard]] Result<> WritePng(const std::string& path, const RgbImage& image);

}  // namespace platform::picture
