/*
 * Decodes a checked bitmap layout into a top-down RGBA buffer. decode_dib_pixels has
 * read_pixel_coding build the palette and channel fields once, then runs each stored row through
 * read_pixel while noting whether some alpha is non-zero. After the last row that note helps
 * decide whether the decoded alpha stands, or is replaced by full opacity with the AND mask cut
 * out of it. Offsets are used here without further bounds checks, because read_dib_layout has
 * already fitted them to the entry.
 */
#include "dib_pixels.h"

#include <array>
#include <optional>

#include "bit_field.h"
#include "little_endian.h"

namespace quillow::service {
namespace {

constexpr std::size_t kChannels = 4;
using Rgba = std::array<std::uint8_t, kChannels>;
constexpr Rgba kOpaqueBlack = {0, 0, 0, 255};

struct PixelCoding {
  std::array<Rgba, 256> palette{};  // indices past the stored entries stay opaque black
  BitField red, green, blue, alpha;
};

std::optional<PixelCoding> read_pixel_coding(std::span<const std::uint8_t> entry,
                                             const DibLayout& layout) {
  PixelCoding coding;
  coding.palette.fill(kOpaqueBlack);
  // A layout above 8 bits can still report palette entries, but no pixel indexes them, so they are
  // skipped. read_dib_layout caps the count at 256, which keeps i inside the array.
  for (std::uint32_t i = 0; i < layout.palette_entries && layout.bit_count <= 8; ++i) {
    const std::size_t at = layout.palette_offset + 4 * i;  // RGBQUAD: blue, green, red, reserved
    coding.palette[i] = {entry[at + 2], entry[at + 1], entry[at], 255};
  }
  std::uint32_t red = 0, green = 0, blue = 0, alpha = 0;
  if (layout.bit_fields) {
    red = layout.red_mask, green = layout.green_mask, blue = layout.blue_mask,
    alpha = layout.alpha_mask;
  } else if (layout.bit_count == 16) {
    red = 0x7C00, green = 0x03E0, blue = 0x001F;  // x-5-5-5
  } else {
    // Serves 32-bit BI_RGB pixels; at 1 to 8 and 24 bits the fields are built too, but read_pixel
    // does not consult them.
    red = 0x00FF0000, green = 0x0000FF00, blue = 0x000000FF, alpha = 0xFF000000;
  }
  const auto r = BitField::from_mask(red), g = BitField::from_mask(green),
             b = BitField::from_mask(blue), a = BitField::from_mask(alpha);
  if (!r || !g || !b || !a) return std::nullopt;
  coding.red = *r, coding.green = *g, coding.blue = *b, coding.alpha = *a;
  return coding;
}

Rgba palette_pixel(const PixelCoding& coding, const std::uint8_t* row, std::uint32_t x,
                   std::uint32_t bits) {
  const std::uint32_t per_byte = 8 / bits;
  // At 4 bits a byte holds 2 pixels: x = 0 shifts by 4 and takes the high nibble, x = 1 shifts by
  // 0 and takes the low one.
  const std::uint32_t shift = 8 - bits * (x % per_byte + 1);  // leftmost pixel in the high bits
  const std::uint32_t index = (row[x / per_byte] >> shift) & ((1u << bits) - 1);
  return coding.palette[index];
}

// Without an alpha mask the pixel is opaque, so 16-bit images do not come out fully transparent.
Rgba masked_pixel(const PixelCoding& coding, std::uint32_t value) {
  return {coding.red.extract(value), coding.green.extract(value), coding.blue.extract(value),
          coding.alpha.is_empty() ? std::uint8_t{255} : coding.alpha.extract(value)};
}

Rgba read_pixel(const PixelCoding& coding, std::span<const std::uint8_t> row_bytes, std::uint32_t x,
                std::uint32_t bit_count) {
  const std::uint8_t* row = row_bytes.data();
  switch (bit_count) {
    case 16:
      return masked_pixel(coding, read_u16_le(row_bytes, 2 * std::size_t{x}));
    case 24:
      return {row[3 * x + 2], row[3 * x + 1], row[3 * x], 255};
    case 32:
      return masked_pixel(coding, read_u32_le(row_bytes, 4 * std::size_t{x}));
    default:
      return palette_pixel(coding, row, x, bit_count);
  }
}

// Masked pixels become fully transparent: the screen-inverting pixels a mask
// can also mean have no RGBA form.
void apply_and_mask(std::span<const std::uint8_t> entry, const DibLayout& layout,
                    std::vector<std::uint8_t>& rgba) {
  for (std::uint32_t file_row = 0; file_row < layout.height; ++file_row) {
    const std::uint8_t* mask_row =
        entry.data() + layout.mask_offset + layout.mask_row_bytes * file_row;
    // The mask is stored in the same row order as the colour plane: in a bottom-up image 32 rows
    // high, file row 0 is y = 31.
    const std::uint32_t y = layout.top_down ? file_row : layout.height - 1 - file_row;
    std::uint8_t* out = rgba.data() + std::size_t{y} * layout.width * kChannels;
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      // The leftmost pixel is the high bit: x = 10 tests bit 5 of byte 1.
      if ((mask_row[x / 8] >> (7 - x % 8)) & 1) {
        for (std::size_t c = 0; c < kChannels; ++c) out[x * kChannels + c] = 0;
      }
    }
  }
}

}  // namespace

std::vector<std::uint8_t> decode_dib_pixels(std::span<const std::uint8_t> entry_bytes,
                                            const DibLayout& layout) {
  const std::optional<PixelCoding> coding = read_pixel_coding(entry_bytes, layout);
  // Empty can only mean failure: read_dib_layout refuses a zero width or height, so a decoded
  // image has at least 4 bytes.
  if (!coding) return {};
  std::vector<std::uint8_t> rgba(std::size_t{layout.width} * layout.height * kChannels);
  bool any_alpha = false;
  for (std::uint32_t file_row = 0; file_row < layout.height; ++file_row) {
    const auto row =
        entry_bytes.subspan(layout.pixel_offset + layout.row_bytes * file_row, layout.row_bytes);
    const std::uint32_t y = layout.top_down ? file_row : layout.height - 1 - file_row;
    std::uint8_t* out = rgba.data() + std::size_t{y} * layout.width * kChannels;
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      const Rgba pixel = read_pixel(*coding, row, x, layout.bit_count);
      any_alpha = any_alpha || pixel[3] != 0;
      for (std::size_t c = 0; c < kChannels; ++c) out[x * kChannels + c] = pixel[c];
    }
  }
  // Only a 32-bit image with some alpha carries its own transparency; one
  // whose alpha bytes are all zero is an old opaque image that relies on the
  // AND mask, as Windows draws it.
  const bool own_alpha = layout.bit_count == 32 && !coding->alpha.is_empty() && any_alpha;
  if (own_alpha) return rgba;
  // Must run before the mask is applied: the mask marks pixels by zeroing their alpha, which this
  // loop would set back to 255.
  for (std::size_t i = 3; i < rgba.size(); i += kChannels) rgba[i] = 255;
  if (layout.has_mask) apply_and_mask(entry_bytes, layout, rgba);
  return rgba;
}

}  // namespace quillow::service
