#include "png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "icon_decoder.h"
#include "parallel_for.h"
#include "png_chunk_writer.h"
#include "png_palette.h"
#include "png_row_filter.h"
#include "zlib_pieces.h"

namespace quillow::service {
namespace {

constexpr int kMaxDeflateLevel = 12;
// Images of at least two such pieces of filtered rows are filtered and
// compressed a piece per thread: one pass over a 256 x 256 image takes
// longer than everything else its conversion does.
constexpr std::size_t kWholeImageBytes = 64 * 1024;
// The pieces of those: smaller ones keep more threads busy, each piece
// primed with the last 32 KiB of the one before, so its bytes stay those of
// one stream (a 256 x 256 image: 7.2 ms in 4 pieces, 4.9 ms in 8, about as
// many bytes). Smaller images in pieces would pay more than they save:
// zlib's level 6 takes twice libdeflate's time for their bytes.
constexpr std::size_t kPieceBytes = 32 * 1024;
constexpr unsigned kMaxEncodeThreads = 8;
constexpr std::uint8_t kBitDepth = 8;
constexpr std::uint8_t kColourTypeRgba = 6;
constexpr std::uint8_t kColourTypeIndexed = 3;
// Above the largest size icons are drawn at, a bitmap of few colours is
// written with a palette: the same pixels in a fraction of the bytes and the
// time. The sizes icons are drawn at stay as they were written before.
constexpr std::uint64_t kIndexedAbovePixels = 256 * 256;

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

// What the compressors and their per-thread buffers hold at most, rounded up:
// libdeflate's tables at the highest levels, or a zlib stream and a piece's
// output per encoding thread.
constexpr std::size_t kCompressorBytes = 3 * 1024 * 1024;

// The compressed stream expected of `filtered_bytes` of filtered rows: a
// quarter of them, and up to a request's worth of bytes that do not
// compress at all. The pixels of a large image come from a small upload
// (1-bit rows, a few colours), so they compress far better than that.
std::size_t expected_compressed_bytes(std::size_t filtered_bytes) {
  return filtered_bytes / 4 + 2 * 1024 * 1024;
}

std::array<std::uint8_t, 13> image_header(std::uint32_t width, std::uint32_t height,
                                          std::uint8_t bit_depth, std::uint8_t colour_type) {
  std::array<std::uint8_t, 13> header{};
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    header[4 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  header[8] = bit_depth;
  header[9] = colour_type;  // compression, filter method and interlace stay 0
  return header;
}

std::string png_file(std::uint32_t width, std::uint32_t height,
                     std::span<const std::uint8_t> compressed) {
  std::string png;
  png.reserve(compressed.size() + 64);
  append_png_signature(png);
  append_png_chunk(png, "IHDR", image_header(width, height, kBitDepth, kColourTypeRgba));
  append_png_chunk(png, "IDAT", compressed);
  append_png_chunk(png, "IEND", {});
  return png;
}

// `stream` (filtered rows) as one zlib stream at libdeflate's `level`.
std::vector<std::uint8_t> deflate_whole(std::span<const std::uint8_t> stream, int level) {
  libdeflate_compressor& compressor = compressor_for(level);
  const std::size_t bound = libdeflate_zlib_compress_bound(&compressor, stream.size());
  // Sized for what is expected first, so that only the bytes written become
  // resident (a vector would zero the whole bound).
  std::size_t capacity = std::min(bound, expected_compressed_bytes(stream.size()));
  auto compressed = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::size_t size = libdeflate_zlib_compress(&compressor, stream.data(), stream.size(),
                                              compressed.get(), capacity);
  if (size == 0) {
    // Pixels that barely compress: a second try at the full bound.
    capacity = bound;
    compressed = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    size = libdeflate_zlib_compress(&compressor, stream.data(), stream.size(), compressed.get(),
                                    capacity);
  }
  return std::vector<std::uint8_t>(compressed.get(), compressed.get() + size);
}

std::string encode_indexed(const IndexedImage& image, std::uint32_t width, std::uint32_t height) {
  const std::vector<std::uint8_t> compressed = deflate_whole(image.rows, kPngDeflateLevel);
  std::string png;
  png.reserve(compressed.size() + image.palette.size() + image.alpha.size() + 96);
  append_png_signature(png);
  append_png_chunk(png, "IHDR", image_header(width, height, image.bit_depth, kColourTypeIndexed));
  append_png_chunk(png, "PLTE", image.palette);
  if (!image.alpha.empty()) append_png_chunk(png, "tRNS", image.alpha);
  append_png_chunk(png, "IDAT", compressed);
  append_png_chunk(png, "IEND", {});
  return png;
}

std::string encode_in_pieces(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                             std::size_t piece_count, CpuAllowance* allowance) {
  const std::size_t row_bytes = std::size_t{width} * 4 + 1;
  const std::uint32_t rows_per_piece =
      static_cast<std::uint32_t>((height + piece_count - 1) / piece_count);
  std::vector<std::size_t> piece_ends;
  for (std::uint32_t end = rows_per_piece; end - rows_per_piece < height; end += rows_per_piece)
    piece_ends.push_back(std::min(end, height) * row_bytes);

  std::vector<std::uint8_t> filtered(row_bytes * height);
  parallel_for(piece_ends.size(), kMaxEncodeThreads, [&](std::size_t piece) {
    if (allowance != nullptr) allowance->check();
    const CpuCharge charge(allowance);
    const auto first_row = static_cast<std::uint32_t>(piece * rows_per_piece);
    filter_rgba_row_range(rgba, width, first_row, std::min(rows_per_piece, height - first_row),
                          filtered.data() + first_row * row_bytes);
  });
  const std::vector<std::uint8_t> compressed =
      zlib_compress_pieces(filtered, piece_ends, kPieceZlibLevel, kMaxEncodeThreads, allowance);
  std::vector<std::uint8_t>().swap(filtered);  // gone before the PNG is built
  return png_file(width, height, compressed);
}

}  // namespace

std::string encode_png_rgba_at_level(const std::uint8_t* rgba, std::uint32_t width,
                                     std::uint32_t height, int level) {
  std::vector<std::uint8_t> filtered = filter_rgba_rows(rgba, width, height);
  const std::vector<std::uint8_t> compressed = deflate_whole(filtered, level);
  std::vector<std::uint8_t>().swap(filtered);  // gone before the PNG is built
  return png_file(width, height, compressed);
}

std::size_t encode_working_bytes(std::uint32_t width, std::uint32_t height) {
  const std::size_t filtered = std::size_t{height} * (std::size_t{width} * 4 + 1);
  return filtered + expected_compressed_bytes(filtered) + kCompressorBytes;
}

std::string encode_png_rgba(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                            CpuAllowance* allowance) {
  if (allowance != nullptr) allowance->check();
  const std::size_t filtered_bytes = (std::size_t{width} * 4 + 1) * height;
  {
    // A palette, or one pass: a fraction of a second at most, charged whole.
    const CpuCharge charge(allowance);
    if (std::uint64_t{width} * height > kIndexedAbovePixels) {
      if (std::optional<IndexedImage> indexed = index_colours(rgba, width, height))
        return encode_indexed(*indexed, width, height);
    }
    if (filtered_bytes < 2 * kWholeImageBytes)
      return encode_png_rgba_at_level(rgba, width, height, kPngDeflateLevel);
  }
  return encode_in_pieces(rgba, width, height, filtered_bytes / kPieceBytes, allowance);
}

}  // namespace quillow::service
