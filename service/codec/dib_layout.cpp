#include "dib_layout.h"

#include <algorithm>
#include <limits>

#include "decode_limits.h"
#include "little_endian.h"

namespace quillow::service {
namespace {

constexpr std::uint32_t kInfoHeaderBytes = 40;  // BITMAPINFOHEADER
constexpr std::uint32_t kV2HeaderBytes = 52;    // adds the R, G, B masks
constexpr std::uint32_t kV3HeaderBytes = 56;    // adds the alpha mask
constexpr std::uint32_t kV4HeaderBytes = 108;
constexpr std::uint32_t kV5HeaderBytes = 124;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kMaxPaletteEntries = 256;
constexpr std::size_t kBytesPerPaletteEntry = 4;
constexpr std::size_t kMaskBytes = 12;  // three DWORD masks after a plain BITMAPINFOHEADER

bool is_known_header_size(std::uint32_t header_bytes) {
  return header_bytes == kInfoHeaderBytes || header_bytes == kV2HeaderBytes ||
         header_bytes == kV3HeaderBytes || header_bytes == kV4HeaderBytes ||
         header_bytes == kV5HeaderBytes;
}

bool is_known_bit_count(std::uint32_t bit_count) {
  return bit_count == 1 || bit_count == 4 || bit_count == 8 || bit_count == 16 || bit_count == 24 ||
         bit_count == 32;
}

std::size_t padded_row_bytes(std::uint64_t width, std::uint64_t bits_per_pixel) {
  return static_cast<std::size_t>((width * bits_per_pixel + 31) / 32 * 4);
}

// Size from the header, the directory's claim only where the header says 0.
bool read_size(std::span<const std::uint8_t> entry, std::uint32_t claimed_width,
               std::uint32_t claimed_height, std::uint64_t max_pixels, bool stacked_mask,
               DibLayout& layout) {
  const std::int32_t header_width = read_i32_le(entry, 4);
  const std::int32_t header_height = read_i32_le(entry, 8);
  if (header_width < 0 || header_height == std::numeric_limits<std::int32_t>::min()) return false;
  layout.top_down = header_height < 0;
  // The height covers the colour plane and the AND mask stacked: halve it.
  const std::uint32_t stacked_height =
      static_cast<std::uint32_t>(header_height < 0 ? -header_height : header_height);
  layout.width = header_width != 0 ? static_cast<std::uint32_t>(header_width) : claimed_width;
  const std::uint32_t plane_height = stacked_mask ? stacked_height / 2 : stacked_height;
  layout.height = header_height != 0 ? plane_height : claimed_height;
  if (layout.width == 0 || layout.height == 0) return false;
  if (layout.width > kMaxImageSide || layout.height > kMaxImageSide) return false;
  return static_cast<std::uint64_t>(layout.width) * layout.height <= max_pixels;
}

// Channel masks of a BI_BITFIELDS image: after a plain header, or inside a
// longer one.
bool read_masks(std::span<const std::uint8_t> entry, std::uint32_t header_bytes,
                DibLayout& layout) {
  const std::size_t masks_at = kInfoHeaderBytes;
  if (header_bytes == kInfoHeaderBytes && entry.size() < kInfoHeaderBytes + kMaskBytes)
    return false;
  layout.red_mask = read_u32_le(entry, masks_at);
  layout.green_mask = read_u32_le(entry, masks_at + 4);
  layout.blue_mask = read_u32_le(entry, masks_at + 8);
  if (layout.bit_count != 32) return true;  // 16-bit icons have no alpha: they take the AND mask
  if (header_bytes >= kV3HeaderBytes) {
    layout.alpha_mask = read_u32_le(entry, masks_at + 12);
  } else if (((layout.red_mask | layout.green_mask | layout.blue_mask) & 0xFF000000u) == 0) {
    layout.alpha_mask = 0xFF000000u;  // the spare top byte, as in a BI_RGB 32-bit image
  }
  return true;
}

}  // namespace

std::optional<DibLayout> read_dib_layout(std::span<const std::uint8_t> entry_bytes,
                                         std::uint32_t claimed_width, std::uint32_t claimed_height,
                                         std::uint64_t max_pixels, DibFraming framing) {
  if (entry_bytes.size() < kInfoHeaderBytes) return std::nullopt;
  const std::uint32_t header_bytes = read_u32_le(entry_bytes, 0);
  if (!is_known_header_size(header_bytes) || entry_bytes.size() < header_bytes) return std::nullopt;

  DibLayout layout;
  if (!read_size(entry_bytes, claimed_width, claimed_height, max_pixels, framing.stacked_mask,
                 layout))
    return std::nullopt;
  layout.bit_count = read_u16_le(entry_bytes, 14);
  if (!is_known_bit_count(layout.bit_count)) return std::nullopt;
  const std::uint32_t compression = read_u32_le(entry_bytes, 16);
  layout.bit_fields = compression == kBiBitfields;
  if (compression != kBiRgb &&
      !(layout.bit_fields && (layout.bit_count == 16 || layout.bit_count == 32))) {
    return std::nullopt;
  }
  if (layout.bit_fields && !read_masks(entry_bytes, header_bytes, layout)) return std::nullopt;

  // The colour table: biClrUsed entries when set (capped), else the full
  // palette for 1..8 bits and none above.
  const std::uint32_t colours_used = read_u32_le(entry_bytes, 32);
  const std::uint32_t full_palette = layout.bit_count <= 8 ? 1u << layout.bit_count : 0;
  layout.palette_entries =
      colours_used != 0 ? std::min(colours_used, kMaxPaletteEntries) : full_palette;
  layout.palette_offset =
      header_bytes + (layout.bit_fields && header_bytes == kInfoHeaderBytes ? kMaskBytes : 0);
  layout.pixel_offset = layout.palette_offset + kBytesPerPaletteEntry * layout.palette_entries;
  // A gap before the pixels is allowed; pixels inside the table are not.
  layout.pixel_offset = std::max(layout.pixel_offset, framing.pixels_at);

  layout.row_bytes = padded_row_bytes(layout.width, layout.bit_count);
  const std::uint64_t colour_bytes = static_cast<std::uint64_t>(layout.row_bytes) * layout.height;
  if (layout.pixel_offset + colour_bytes > entry_bytes.size()) return std::nullopt;
  layout.mask_offset = layout.pixel_offset + static_cast<std::size_t>(colour_bytes);
  layout.mask_row_bytes = padded_row_bytes(layout.width, 1);
  const std::uint64_t mask_bytes =
      static_cast<std::uint64_t>(layout.mask_row_bytes) * layout.height;
  layout.has_mask = framing.stacked_mask && layout.mask_offset + mask_bytes <= entry_bytes.size();
  return layout;
}

}  // namespace quillow::service
