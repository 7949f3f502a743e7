// Appends the parts of a PNG file to a byte string: the signature and chunks
// (length, type, data, CRC-32 over type and data).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillow::service {

void append_png_signature(std::string& png);

// type is the four-letter chunk type, e.g. "IHDR". data must be shorter than 2^31 bytes.
void append_png_chunk(std::string& png, std::string_view type, std::span<const std::uint8_t> data);

}  // namespace quillow::service
