#include "png_entry.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "big_endian.h"
#include "decode_limits.h"

namespace quillow::service {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

constexpr std::size_t kIhdrEnd = 8 + 4 + 4 + 13;  // signature, length, type, data
// libpng's own structures, the inflate state and its 32 KiB window, rounded up.
constexpr std::size_t kLibpngSessionBytes = 256 * 1024;

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
  CpuDeadline* deadline = nullptr;
};

void read_from_memory(png_structp png, png_bytep into, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (count > reader->bytes.size() - reader->position)
    png_error(png, "entry ends inside the PNG stream");
  if (reader->deadline->passed()) png_error(png, "out of decoding time");
  std::memcpy(into, reader->bytes.data() + reader->position, count);
  reader->position += count;
}

// Warnings (an unknown ancillary chunk, a bad ancillary CRC) do not make an
// image unreadable; stay silent rather than write to the service's stderr.
void ignore_warning(png_structp, png_const_charp) {}

void fail_read(png_structp png, png_const_charp) { png_longjmp(png, 1); }

std::uint32_t channel_count(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;  // gray, palette
  }
}

// Walks the chunk list by its length fields alone (no CRC, no data) up to
// IEND or the end of the bytes; false when the ancillary chunks pass their
// limits. A broken list is left for libpng to reject.
bool ancillary_chunks_within_limits(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kChunkFraming = 12;  // length, type, CRC
  constexpr std::uint8_t kAncillaryBit = 0x20;
  std::uint32_t chunks = 0;
  std::uint64_t chunk_bytes = 0;
  for (std::size_t at = sizeof kPngSignature; bytes.size() - at >= kChunkFraming;) {
    const std::uint32_t length = read_u32_be(bytes, at);
    if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) break;
    if ((bytes[at + 4] & kAncillaryBit) != 0) {
      chunk_bytes += length;
      if (++chunks > kMaxPngAncillaryChunks || chunk_bytes > kMaxPngAncillaryBytes) return false;
    }
    if (length > bytes.size() - at - kChunkFraming) break;
    at += kChunkFraming + length;
  }
  return true;
}

// Owns the libpng read structures.
class PngReadSession {
 public:
  PngReadSession() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, fail_read, ignore_warning);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngReadSession() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
  PngReadSession(const PngReadSession&) = delete;
  PngReadSession& operator=(const PngReadSession&) = delete;

  png_structp png = nullptr;
  png_infop info = nullptr;
};

// Reads the whole stream; returns false on any libpng error. No object with a
// destructor lives in this frame after setjmp, so the longjmp skips nothing.
bool decode_all_rows(PngReadSession& session, MemoryReader& reader, std::uint64_t max_pixels,
                     std::vector<png_byte>& row, PngEntryInfo& info) {
  png_structp png = session.png;
  png_infop png_info = session.info;
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  // Every ancillary chunk but tRNS is skipped unread: the image is served as
  // its own bytes, so what text, profiles or private data say is not needed,
  // and inflating them is where a small file hides a large cost.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, png_info);

  const png_uint_32 width = png_get_image_width(png, png_info);
  const png_uint_32 height = png_get_image_height(png, png_info);
  if (static_cast<std::uint64_t>(width) * height > max_pixels) return false;
  info.width = width;
  info.height = height;
  info.bit_depth =
      png_get_bit_depth(png, png_info) * channel_count(png_get_color_type(png, png_info));

  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, png_info);
  row.resize(png_get_rowbytes(png, png_info));  // at most 4096 * 8 bytes: the side limit holds
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      if (reader.deadline->passed()) return false;
      png_read_row(png, row.data(), nullptr);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool is_png_entry(std::span<const std::uint8_t> entry_bytes) {
  return entry_bytes.size() >= sizeof kPngSignature &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), entry_bytes.begin());
}

std::optional<PngEntryInfo> read_png_header(std::span<const std::uint8_t> entry_bytes) {
  if (!is_png_entry(entry_bytes) || entry_bytes.size() < kIhdrEnd) return std::nullopt;
  if (read_u32_be(entry_bytes, 8) != 13 || std::memcmp(entry_bytes.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  PngEntryInfo info;
  info.width = read_u32_be(entry_bytes, 16);
  info.height = read_u32_be(entry_bytes, 20);
  if (info.width == 0 || info.height == 0 || info.width > kMaxImageSide ||
      info.height > kMaxImageSide) {
    return std::nullopt;
  }
  info.bit_depth = entry_bytes[24] * channel_count(entry_bytes[25]);
  return info;
}

std::size_t png_validation_bytes(const PngEntryInfo& header) {
  // A row of the widest pixels (16-bit RGBA) is 8 bytes each, whatever the
  // header's depth claims: libpng's two row buffers and ours.
  const std::size_t row_bytes = std::size_t{header.width} * 8 + 1;
  return kLibpngSessionBytes + 3 * row_bytes;
}

std::optional<ValidPng> validate_png_entry(std::span<const std::uint8_t> entry_bytes,
                                           std::uint64_t max_pixels, CpuDeadline& deadline) {
  if (!is_png_entry(entry_bytes) || !ancillary_chunks_within_limits(entry_bytes))
    return std::nullopt;
  PngReadSession session;
  if (session.info == nullptr) return std::nullopt;
  MemoryReader reader{entry_bytes, 0, &deadline};
  std::vector<png_byte> row;
  ValidPng valid;
  if (!decode_all_rows(session, reader, max_pixels, row, valid.info)) return std::nullopt;
  valid.stream_bytes = reader.position;
  return valid;
}

}  // namespace quillow::service
