// Writing .ico files: square RGBA images to an icon directory. Images up to
// 48 pixels are 32-bit bitmaps with an AND mask (transparent where alpha is
// 0), which every reader since Windows XP shows and older ones still mask;
// larger ones are PNG entries, a fraction of the bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "service/codec/rgba_image.h"

namespace quillow::service {

inline constexpr std::uint32_t kLargestBitmapEntry = 48;
inline constexpr std::uint32_t kLargestIconSide = 256;

// The .ico bytes holding `images` in the order given; each must be square,
// 1..256 pixels a side.
std::string write_ico(std::span<const RgbaImage> images);

}  // namespace quillow::service
