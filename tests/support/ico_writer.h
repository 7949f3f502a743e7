// A small writer of ICO and CUR files for test fixtures, the sample icons and
// the benchmark corpus. It writes whatever it is told, also what a sound
// writer never would (lying directory fields, shared or bad offsets, cut
// files), so tests can show the bytes that matter. Plain C++, no test framework.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillow::testing {

enum class DibHeader { Info, V4, V5 };  // 40, 108 and 124 bytes
enum class MaskRows { Full, Missing, Short };

// A bitmap entry: BITMAPINFOHEADER (or V4/V5), colour table, colour plane and AND mask.
struct BitmapRecipe {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bit_count = 32;
  // One value per pixel, rows top to bottom: the palette index for 1..8 bits;
  // for 16 and 32 bits the stored little-endian value; for 24 bits 0xRRGGBB.
  std::vector<std::uint32_t> pixels;
  std::vector<std::uint32_t> palette;  // 0x00RRGGBB, all written
  std::uint32_t colours_used = 0;      // biClrUsed as written
  std::vector<std::uint8_t> and_mask;  // 1 = masked, one per pixel top to bottom; empty = none set
  MaskRows mask_rows = MaskRows::Full;
  bool top_down = false;
  DibHeader header = DibHeader::Info;
  bool bit_fields = false;                    // BI_BITFIELDS with the masks below
  std::array<std::uint32_t, 4> masks{};       // red, green, blue, alpha (alpha only in V4/V5)
  std::optional<std::int32_t> header_width;   // written in place of width
  std::optional<std::int32_t> header_height;  // written in place of 2 * height (or its negative)
};

// The bytes of one bitmap entry.
std::string bitmap_entry_bytes(const BitmapRecipe& recipe);

// A 32-bit bitmap with alpha from RGBA8 bytes (rows top to bottom); the AND
// mask marks the fully transparent pixels, as icon editors write it.
BitmapRecipe bitmap_from_rgba(std::uint32_t width, std::uint32_t height,
                              const std::vector<std::uint8_t>& rgba);

// One directory entry and the bytes it points at.
struct IcoEntry {
  std::string bytes;       // a bitmap entry, PNG file bytes, or anything
  std::uint8_t width = 0;  // directory claims: 0 means 256
  std::uint8_t height = 0;
  std::uint8_t colour_count = 0;
  std::uint16_t planes_or_hotspot_x = 1;
  std::uint16_t bit_count_or_hotspot_y = 32;
  std::optional<std::uint32_t> claimed_length;  // in place of bytes.size()
  std::optional<std::uint32_t> claimed_offset;  // in place of where the bytes are written
  std::optional<std::size_t>
      same_bytes_as;  // points at an earlier entry's bytes; own bytes not written
};

// Directory claims that match the bytes: side (256 as 0) and bit count.
IcoEntry entry_for(const BitmapRecipe& recipe);

enum class IcoType : std::uint16_t { Icon = 1, Cursor = 2 };

// The whole file: header, directory, then each entry's bytes in order.
// claimed_count replaces the entry count written in the header.
std::string icon_file_bytes(const std::vector<IcoEntry>& entries, IcoType type = IcoType::Icon,
                            std::optional<std::uint16_t> claimed_count = std::nullopt);

}  // namespace quillow::testing
