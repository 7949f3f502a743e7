#include "png_encoder.h"

#include <libdeflate.h>

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "icon_decoder.h"
#include "png_chunk_writer.h"
#include "png_row_filter.h"

namespace quillow::service {
namespace {

constexpr int kMaxDeflateLevel = 12;
constexpr std::uint8_t kBitDepth = 8;
constexpr std::uint8_t kColourTypeRgba = 6;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// A compressor holds several hundred KiB of tables: keep one per level and
// thread rather than allocate it for every image.
libdeflate_compressor& compressor_for(int level) {
  thread_local std::array<Compressor, kMaxDeflateLevel + 1> compressors;
  Compressor& slot = compressors.at(static_cast<std::size_t>(level));
  if (!slot) slot.reset(libdeflate_alloc_compressor(level));
  if (!slot) throw std::bad_alloc();
  return *slot;
}

std::array<std::uint8_t, 13> image_header(std::uint32_t width, std::uint32_t height) {
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = kBitDepth;
  header[9] = kColourTypeRgba;  // compression, filter method and interlace stay 0
  return header;
}

}  // namespace

std::string encode_png_rgba_at_level(const std::uint8_t* rgba, std::uint32_t width,
                                     std::uint32_t height, int level) {
  const std::vector<std::uint8_t> filtered = filter_rgba_rows(rgba, width, height);
  libdeflate_compressor& compressor = compressor_for(level);
  std::vector<std::uint8_t> compressed(
      libdeflate_zlib_compress_bound(&compressor, filtered.size()));
  compressed.resize(libdeflate_zlib_compress(&compressor, filtered.data(), filtered.size(),
                                             compressed.data(), compressed.size()));

  std::string png;
  png.reserve(compressed.size() + 64);
  append_png_signature(png);
  append_png_chunk(png, "IHDR", image_header(width, height));
  append_png_chunk(png, "IDAT", compressed);
  append_png_chunk(png, "IEND", {});
  return png;
}

std::string encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  return encode_png_rgba_at_level(rgba, width, height, kPngDeflateLevel);
}

}  // namespace quillow::service
