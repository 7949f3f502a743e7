/*
 * Checks that a byte span holds a readable PNG by running libpng over it from memory and throwing
 * the pixels away. Limits go in first, then the header is read and its pixel count tested, then
 * every row and the closing chunks are decoded. Any libpng error jumps back to the setjmp in
 * decode_all_rows and comes out as an empty result.
 */
#include "png_entry.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "decode_limits.h"

namespace quillow::service {
namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

struct MemoryReader {
  std::span<const std::uint8_t> bytes;
  std::size_t position = 0;
};

void read_from_memory(png_structp png, png_bytep into, png_size_t count) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // position never passes the end, so the subtraction cannot wrap. png_error does not return, so
  // the copy below runs only when count bytes remain.
  if (count > reader->bytes.size() - reader->position)
    png_error(png, "entry ends inside the PNG stream");
  std::memcpy(into, reader->bytes.data() + reader->position, count);
  reader->position += count;
}

// Warnings (an unknown ancillary chunk, a bad ancillary CRC) do not make an
// image unreadable; stay silent rather than write to the service's stderr.
void ignore_warning(png_structp, png_const_charp) {}

// libpng requires an error handler not to return; this jump makes setjmp yield 1.
void fail_read(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Turns bits per sample into bits per pixel: 8-bit RGBA gives 32, a 4-bit palette image 4.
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
  // Must precede png_read_info, which checks the header against these limits.
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_read_fn(png, &reader, read_from_memory);
  png_read_info(png, png_info);

  const png_uint_32 width = png_get_image_width(png, png_info);
  const png_uint_32 height = png_get_image_height(png, png_info);
  // Widened to 64 bits before multiplying, and tested before any row is decoded.
  if (static_cast<std::uint64_t>(width) * height > max_pixels) return false;
  info.width = width;
  info.height = height;
  info.bit_depth =
      png_get_bit_depth(png, png_info) * channel_count(png_get_color_type(png, png_info));

  // An Adam7 image takes 7 passes over all its rows, others 1. One row buffer serves them all
  // because no pixels are kept.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, png_info);
  row.resize(png_get_rowbytes(png, png_info));  // at most 4096 * 8 bytes: the side limit holds
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
  }
  // Reads on through IEND; without it a stream cut after its last row would pass.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

bool is_png_entry(std::span<const std::uint8_t> entry_bytes) {
  return entry_bytes.size() >= sizeof kPngSignature &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), entry_bytes.begin());
}

std::optional<PngEntryInfo> validate_png_entry(std::span<const std::uint8_t> entry_bytes,
                                               std::uint64_t max_pixels) {
  if (!is_png_entry(entry_bytes)) return std::nullopt;
  PngReadSession session;
  // Also covers a failed png struct, since info is then never created.
  if (session.info == nullptr) return std::nullopt;
  MemoryReader reader{entry_bytes};
  // Owned here, outside the frame that longjmp returns to, so it is freed on failure too.
  std::vector<png_byte> row;
  PngEntryInfo info;
  if (!decode_all_rows(session, reader, max_pixels, row, info)) return std::nullopt;
  return info;
}

}  // namespace quillow::service
