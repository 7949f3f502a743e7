// PNG writing for decoded bitmap entries: libpng's filter choice, compressed
// with libdeflate, in one IDAT chunk. encode_png_rgba uses the level chosen by
// measurement; the benchmark compares the others. Large images are filtered
// and compressed in pieces on a few threads at once (zlib, as libpng
// compresses), still as one IDAT chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/codec/cpu_allowance.h"

namespace quillow::service {

// The lowest level whose output is no larger than libpng's defaults (what icotool
// writes) over the benchmark corpus; level 6 is ~1 % larger.
inline constexpr int kPngDeflateLevel = 7;

// zlib's level for the pieces of a large image: libpng's default, so their
// bytes are what icotool writes plus a few per piece.
inline constexpr int kPieceZlibLevel = 6;

// An RGBA8 image (width * height * 4 bytes, rows top to bottom) as PNG file
// bytes: at kPngDeflateLevel, or in pieces when it is large. With an
// allowance, the CPU time spent is charged to it, and CpuAllowanceSpent is
// thrown when it is found spent: before the image is started, or between
// the pieces of a large one.
std::string encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                            CpuAllowance* allowance = nullptr);

// The most memory encode_png_rgba holds at once beyond the RGBA it reads (the
// PNG it returns included), for all but the images whose pixels barely
// compress: those also hold up to the compressor's bound.
std::size_t encode_working_bytes(std::uint32_t width, std::uint32_t height);

// The same at libdeflate's level 1..12.
std::string encode_png_rgba_at_level(const std::uint8_t* rgba, std::uint32_t width,
                                     std::uint32_t height, int level);

}  // namespace quillow::service
