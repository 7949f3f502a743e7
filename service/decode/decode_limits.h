// The limits every icon is held to before anything is allocated for it. They
// bound the memory and time one upload can cost the service.
#pragma once

#include <cstdint>

namespace quillow::service {

inline constexpr std::uint32_t kMaxDirectoryEntries = 256;
inline constexpr std::uint32_t kMaxImageSide = 4096;
inline constexpr std::uint64_t kMaxImagePixels = 16ull * 1024 * 1024;
// All images of one file together: room for 256 entries of 256 x 256, or one
// image of the largest size. Without it, entries pointing at overlapping
// bytes could multiply one small upload into gigabytes of pixels.
inline constexpr std::uint64_t kMaxFilePixels = 16ull * 1024 * 1024;
// Ancillary PNG chunks (text, ICC profiles) may not inflate beyond this.
inline constexpr std::uint32_t kMaxPngChunkBytes = 1024 * 1024;

}  // namespace quillow::service
