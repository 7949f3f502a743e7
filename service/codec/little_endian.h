// Little-endian fields of ICO and BMP structures (and of what the service
// stores): read and written byte by byte, never through a cast pointer, so
// alignment and the host's byte order never matter. A reader's caller has
// checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillow::service {

inline std::uint16_t read_u16_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

inline std::uint32_t read_u32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

inline void append_u16_le(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8 & 0xFF));
}

inline void append_u32_le(std::string& out, std::uint32_t value) {
  append_u16_le(out, value & 0xFFFF);
  append_u16_le(out, value >> 16);
}

inline std::int32_t read_i32_le(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::int32_t>(read_u32_le(bytes, at));  // two's complement since C++20
}

}  // namespace quillow::service
