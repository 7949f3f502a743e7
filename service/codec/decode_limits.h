// The limits every icon is held to before anything is allocated for it. They
// bound the memory and time one upload can cost the service.
#pragma once

#include <chrono>
#include <cstdint>

namespace quillow::service {

inline constexpr std::uint32_t kMaxDirectoryEntries = 256;
// Images one program or animated cursor may list: the first ones in listing
// order, even when that cuts a group or a frame.
inline constexpr std::uint32_t kMaxListedImages = 1024;
inline constexpr std::uint32_t kMaxImageSide = 4096;
inline constexpr std::uint64_t kMaxImagePixels = 16ull * 1024 * 1024;
// All entries of one file together, each charged the pixels its header
// declares before it is decoded, whether it decodes or not: room for 256
// entries of 256 x 256, or one image of the largest size. Without it, entries
// pointing at overlapping bytes could multiply one small upload into
// gigabytes of pixels or minutes of inflating.
inline constexpr std::uint64_t kMaxFilePixels = 16ull * 1024 * 1024;
// Ancillary PNG chunks (text, ICC profiles, private data) are never inflated,
// only skipped; these bound how many there may be and how many bytes they
// take, so that skipping them stays cheap too.
inline constexpr std::uint32_t kMaxPngChunkBytes = 1024 * 1024;
inline constexpr std::uint32_t kMaxPngAncillaryChunks = 256;
inline constexpr std::uint64_t kMaxPngAncillaryBytes = 1024 * 1024;
// CPU time one request may take to decode its files and encode their
// images, on whichever threads do it; entries not decoded by then are left
// out, images not encoded by then are cut off. The limits above keep honest
// icons far below it.
inline constexpr std::chrono::milliseconds kRequestCpuLimit{1000};

}  // namespace quillow::service
