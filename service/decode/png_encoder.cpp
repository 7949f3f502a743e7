/*
 * Turns RGBA8 pixels into a complete PNG file held in memory. The size of the filtered rows
 * decides the route: small images are filtered and compressed in one pass by a libdeflate
 * compressor, larger ones are cut into runs of rows that threads work on. Both routes end by
 * wrapping a single zlib stream in the PNG signature and chunks.
 */
#include "png_encoder.h"

#include <libdeflate.h>

#include <array>
#include <memory>
#include <new>
#include <vector>

#include "icon_decoder.h"
#include "parallel_for.h"
#include "png_chunk_writer.h"
#include "png_row_filter.h"
#include "zlib_pieces.h"

namespace quillow::service {
namespace {

constexpr int kMaxDeflateLevel = 12;
// Images of at least two such pieces of filtered rows are filtered and
// compressed a piece per thread: one pass over a 256 x 256 image takes
// longer than everything else its conversion does.
constexpr std::size_t kPieceBytes = 64 * 1024;
constexpr unsigned kMaxEncodeThreads = 4;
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
  // Slots cover levels 0 to 12, and at() throws for any other. A compressor may serve only one
  // thread at a time, which thread_local ensures without a lock.
  thread_local std::array<Compressor, kMaxDeflateLevel + 1> compressors;
  Compressor& slot = compressors.at(static_cast<std::size_t>(level));
  if (!slot) slot.reset(libdeflate_alloc_compressor(level));
  if (!slot) throw std::bad_alloc();
  return *slot;
}

std::array<std::uint8_t, 13> image_header(std::uint32_t width, std::uint32_t height) {
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    // PNG stores both sizes big-endian: a width of 256 becomes the bytes 0, 0, 1, 0.
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = kBitDepth;
  header[9] = kColourTypeRgba;  // compression, filter method and interlace stay 0
  return header;
}

std::string png_file(std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> compressed) {
  std::string png;
  png.reserve(compressed.size() + 64);
  append_png_signature(png);
  append_png_chunk(png, "IHDR", image_header(width, height));
  append_png_chunk(png, "IDAT", compressed);
  append_png_chunk(png, "IEND", {});
  return png;
}

std::string encode_in_pieces(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                             std::size_t piece_count) {
  const std::size_t row_bytes = std::size_t{width} * 4 + 1;
  // Rounded up so that the pieces cover every row: 256 x 256 pixels make 1025-byte rows and a
  // piece_count of 4, hence 64 rows a piece and a first end at 65600.
  const std::uint32_t rows_per_piece =
      static_cast<std::uint32_t>((height + piece_count - 1) / piece_count);
  std::vector<std::size_t> piece_ends;
  // Tests where a piece starts, so a shorter last piece still counts; rounding up can also leave
  // fewer pieces than piece_count.
  for (std::uint32_t end = rows_per_piece; end - rows_per_piece < height; end += rows_per_piece)
    piece_ends.push_back(std::min(end, height) * row_bytes);

  std::vector<std::uint8_t> filtered(row_bytes * height);
  // Pieces write disjoint rows of a buffer sized beforehand, so they need no lock.
  parallel_for(piece_ends.size(), kMaxEncodeThreads, [&](std::size_t piece) {
    const auto first_row = static_cast<std::uint32_t>(piece * rows_per_piece);
    filter_rgba_row_range(rgba, width, first_row, std::min(rows_per_piece, height - first_row),
                          filtered.data() + first_row * row_bytes);
  });
  return png_file(width, height,
                  zlib_compress_pieces(filtered, piece_ends, kPieceZlibLevel, kMaxEncodeThreads));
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
  return png_file(width, height, compressed);
}

std::string encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  // Rounds down: 181 x 181 pixels filter to 131225 bytes, 2 pieces; 180 x 180 to 129780, only 1.
  const std::size_t piece_count = (std::size_t{width} * 4 + 1) * height / kPieceBytes;
  if (piece_count >= 2) return encode_in_pieces(rgba, width, height, piece_count);
  return encode_png_rgba_at_level(rgba, width, height, kPngDeflateLevel);
}

}  // namespace quillow::service
