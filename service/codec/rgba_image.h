// An image as the icon maker handles it: 8-bit RGBA, straight (not
// premultiplied) alpha, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace quillow::service {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

}  // namespace quillow::service
