// PNG scanline filtering for RGBA8 images: each row gets the filter that
// libpng's default heuristic picks (minimum sum of absolute differences), so
// the compressed stream is as small as libpng's for the same compressor.
#pragma once

#include <cstdint>
#include <vector>

namespace quillow::service {

// The filtered image stream: for each row its filter type byte, then the
// filtered bytes. rgba holds width * height * 4 bytes.
std::vector<std::uint8_t> filter_rgba_rows(const std::uint8_t* rgba, std::uint32_t width,
                                           std::uint32_t height);

}  // namespace quillow::service
