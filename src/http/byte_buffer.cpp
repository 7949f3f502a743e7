/*
 * Appends by copying into the free tail of the array, moving to a larger one first when the tail
 * is too short.
 */
#include "http/byte_buffer.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace quillow {

std::uint32_t ByteBuffer::append(const char* bytes, std::uint32_t count) {
  // Since length never exceeds capacity, this subtraction cannot wrap, whereas length + count
  // could.
  if (count > capacity - length) {
    // Sized in 64 bits so that a sum beyond 32 bits is seen, not wrapped.
    const std::uint64_t shortfall = std::uint64_t{length} + count - capacity;
    // Rounds up: 1,500,000 bytes into an empty buffer take 2 steps, giving a capacity of
    // 2,097,152.
    const std::uint64_t steps = (shortfall + kGrowthStep - 1) / kGrowthStep;
    const std::uint64_t new_capacity = capacity + steps * kGrowthStep;
    if (new_capacity > std::numeric_limits<std::uint32_t>::max()) {
      throw std::length_error("ByteBuffer: append beyond 32-bit capacity");
    }
    auto storage = std::make_unique_for_overwrite<char[]>(new_capacity);
    if (length != 0) std::memcpy(storage.get(), data.get(), length);
    data = std::move(storage);
    capacity = static_cast<std::uint32_t>(new_capacity);
  }
  if (count != 0) std::memcpy(data.get() + length, bytes, count);
  length += count;
  return count;
}

}  // namespace quillow
