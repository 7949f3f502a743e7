// Reading the pictures an icon is made from: PNG (libpng), JPEG
// (libjpeg-turbo) and WebP (libwebp) file bytes to RGBA. The size is read
// from the header first, so an image over the limits costs nothing.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "service/codec/rgba_image.h"

namespace quillow::service {

// Bounds on one picture, checked before its pixels are allocated.
inline constexpr std::uint32_t kMaxSourceSide = 4096;
inline constexpr std::uint64_t kMaxSourcePixels = 4ull * 1024 * 1024;

enum class ImageFileError {
  NotAnImage,  // none of the kinds read, by its first bytes
  TooLarge,    // wider, taller or with more pixels than the bounds above
  Unreadable,  // the kind is known but the bytes are broken or unsupported
};

using ImageFileResult = std::variant<RgbaImage, ImageFileError>;

// The width and height a PNG, JPEG or WebP file declares, from its header
// alone; nothing for bytes that are none of them or whose header is broken.
struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
std::variant<ImageSize, ImageFileError> read_image_size(std::span<const std::uint8_t> bytes);

ImageFileResult read_image_file(std::span<const std::uint8_t> bytes);

}  // namespace quillow::service
