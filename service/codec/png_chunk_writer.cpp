#include "png_chunk_writer.h"

#include <zlib.h>

namespace quillow::service {
namespace {

void append_u32_be(std::string& png, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    png.push_back(static_cast<char>((value >> shift) & 0xFF));
}

}  // namespace

void append_png_signature(std::string& png) { png.append("\x89PNG\r\n\x1a\n", 8); }

void append_png_chunk(std::string& png, std::string_view type, std::span<const std::uint8_t> data) {
  append_u32_be(png, static_cast<std::uint32_t>(data.size()));
  png.append(type);
  png.append(reinterpret_cast<const char*>(data.data()), data.size());
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  // zlib's crc32 with a null buffer returns its initial value, not the CRC
  // so far, and an empty span (IEND) has a null data().
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  append_u32_be(png, static_cast<std::uint32_t>(crc));
}

}  // namespace quillow::service
