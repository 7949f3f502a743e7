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

// Rows first_row .. first_row + row_count - 1 of that stream, written to
// `into` ((width * 4 + 1) * row_count bytes). Each row depends only on itself
// and the row above it, so ranges can be filtered on separate threads.
void filter_rgba_row_range(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t first_row,
                           std::uint32_t row_count, std::uint8_t* into);

}  // namespace quillow::service
