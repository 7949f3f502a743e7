// JPEG and WebP files for the icon maker's tests, written by the libraries
// the service reads them with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillow::testing {

// An RGB8 image (width * height * 3 bytes) as a baseline JPEG of `quality`.
std::string jpeg_file(std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgb, int quality = 95);

// An RGBA8 image as a lossless WebP.
std::string webp_file(std::uint32_t width, std::uint32_t height,
                      const std::vector<std::uint8_t>& rgba);

}  // namespace quillow::testing
