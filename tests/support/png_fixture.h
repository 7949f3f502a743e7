// PNG helpers for the service tests: write a PNG of any colour type with
// libpng's simplified API, and read a PNG back as RGBA8 to compare pixels.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quillow::testing {

// pixels in the layout libpng's simplified API gives `format`
// (PNG_FORMAT_RGBA, PNG_FORMAT_GA, PNG_FORMAT_LINEAR_Y, ...); colormap is for
// the PNG_FORMAT_FLAG_COLORMAP formats, given as RGB triples.
inline std::string png_file(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                            const std::vector<std::uint8_t>& pixels,
                            const std::vector<std::uint8_t>& colormap = {}) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries = static_cast<png_uint_32>(colormap.size() / 3);
  png_alloc_size_t size = 0;
  const void* colours = colormap.empty() ? nullptr : colormap.data();
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, colours) == 0)
    return {};
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, colours) == 0)
    return {};
  bytes.resize(size);
  return bytes;
}

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // empty when the bytes were not a readable PNG
};

inline RgbaImage read_png_rgba(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  RgbaImage result;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return result;
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) == 0) return result;
  result.width = image.width;
  result.height = image.height;
  result.rgba = std::move(rgba);
  return result;
}

}  // namespace quillow::testing
