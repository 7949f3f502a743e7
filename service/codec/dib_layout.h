// Where the parts of an icon's device-independent bitmap lie and how its
// pixels are coded, read from its BITMAPINFOHEADER (or V2..V5 header). Every
// size here has been checked against the limits and the entry's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace quillow::service {

struct DibLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;     // of the image, the header's height halved
  bool top_down = false;        // negative header height: first row is the top one
  std::uint32_t bit_count = 0;  // 1, 4, 8, 16, 24 or 32
  bool bit_fields = false;      // 16 and 32 bit: channels through the masks below
  std::uint32_t red_mask = 0;
  std::uint32_t green_mask = 0;
  std::uint32_t blue_mask = 0;
  std::uint32_t alpha_mask = 0;  // 32-bit bit fields only; 0 means no alpha channel
  std::size_t palette_offset = 0;
  std::uint32_t palette_entries = 0;  // entries stored in the file, at most 256
  std::size_t pixel_offset = 0;       // start of the colour plane
  std::size_t row_bytes = 0;          // colour plane row, padded to 4 bytes
  std::size_t mask_offset = 0;        // AND mask, right after the colour plane
  std::size_t mask_row_bytes = 0;
  bool has_mask = false;  // false when the mask is missing or cut short
};

// How the bitmap lies in its entry. An icon entry stacks the colour plane and
// the AND mask in one height and puts its pixels right after the colour
// table; a BMP file's bitmap has one plane, no mask, and its pixels where its
// file header says (pixels_at from the entry's start, 0: after the table).
struct DibFraming {
  bool stacked_mask = true;
  std::size_t pixels_at = 0;
};

// The layout of a bitmap entry, or nothing when the header is unknown or
// malformed, the image exceeds the side limit or max_pixels, or the colour
// plane runs past the entry. claimed_width/height (from the directory) are
// used only where the header's own field is 0.
std::optional<DibLayout> read_dib_layout(std::span<const std::uint8_t> entry_bytes,
                                         std::uint32_t claimed_width, std::uint32_t claimed_height,
                                         std::uint64_t max_pixels, DibFraming framing = {});

}  // namespace quillow::service
