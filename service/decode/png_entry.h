// Icon entries stored as PNG files. They are checked by decoding them whole
// with libpng under the decoder's limits, and then served as their own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quillow::service {

struct PngEntryInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_depth = 0;  // bits per sample times channels, as in IHDR
};

// True when the entry begins with the 8-byte PNG signature.
bool is_png_entry(std::span<const std::uint8_t> entry_bytes);

// The image's size and depth when every row and the end of the stream decode
// cleanly and width * height stays within max_pixels and the side limit;
// nothing otherwise. Decodes one row at a time: memory is one row, not the image.
std::optional<PngEntryInfo> validate_png_entry(std::span<const std::uint8_t> entry_bytes,
                                               std::uint64_t max_pixels);

}  // namespace quillow::service
