// ByteBuffer: the growable byte array that collects a chunked body while it
// arrives. It owns its storage; its single owner reads `data` and `length`
// directly and copies the bytes out when the body is complete.
#pragma once

#include <cstdint>
#include <memory>

namespace quillow {

class ByteBuffer {
 public:
  static constexpr std::uint32_t kGrowthStep = 1024 * 1024;

  ByteBuffer() = default;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Appends `count` bytes and returns `count`. Storage grows by the fewest
  // whole 1 MiB steps that make room. Throws std::length_error when the new
  // capacity would not fit in 32 bits, and lets std::bad_alloc through; in
  // both cases before anything has changed.
  std::uint32_t append(const char* bytes, std::uint32_t count);

  std::unique_ptr<char[]> data;  // null while no storage has been obtained
  std::uint32_t capacity = 0;    // 0 or a whole multiple of kGrowthStep
  std::uint32_t length = 0;      // bytes in use, never above capacity
};

}  // namespace quillow
