// Icon entries stored as PNG files. Their size comes from IHDR alone, cheaply,
// so that it can be charged before anything is decoded; then they are checked
// by decoding them whole with libpng under the decoder's limits, and served as
// their own bytes up to the end of the PNG stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cpu_deadline.h"

namespace quillow::service {

struct PngEntryInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_depth = 0;  // bits per sample times channels, as in IHDR
};

// True when the entry begins with the 8-byte PNG signature.
bool is_png_entry(std::span<const std::uint8_t> entry_bytes);

// What the IHDR right after the signature declares, or nothing when it is
// missing, not 13 bytes long, or declares a side of 0 or above the side limit.
// Its CRC and the rest of the stream are not looked at.
std::optional<PngEntryInfo> read_png_header(std::span<const std::uint8_t> entry_bytes);

// The most memory that validate_png_entry holds for an image of this header.
std::size_t png_validation_bytes(const PngEntryInfo& header);

struct ValidPng {
  PngEntryInfo info;
  std::size_t stream_bytes = 0;  // through IEND's CRC; bytes after it are not the image's
};

// The image's size and depth when every row and the end of the stream decode
// cleanly, width * height stays within max_pixels and the side limit, and the
// ancillary chunks stay within their limits; nothing otherwise, and nothing
// once `deadline` has passed. Decodes one row at a time: memory is a few rows,
// not the image. Ancillary chunks are skipped, never inflated.
std::optional<ValidPng> validate_png_entry(std::span<const std::uint8_t> entry_bytes,
                                           std::uint64_t max_pixels, CpuDeadline& deadline);

}  // namespace quillow::service
