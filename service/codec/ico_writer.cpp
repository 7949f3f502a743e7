/*
 * Builds an icon file in memory in two stages. write_ico first checks and encodes every image, as
 * a bitmap or a PNG depending on its side, because the directory in front must state each entry's
 * size and offset. It then writes the directory and appends the encoded entries in the same order.
 * An empty list gives just the 6-byte directory header.
 */
#include "service/codec/ico_writer.h"

#include <stdexcept>
#include <vector>

#include "service/codec/little_endian.h"
#include "service/codec/png_encoder.h"

namespace quillow::service {
namespace {

constexpr std::size_t kDirectoryHeaderBytes = 6;
constexpr std::size_t kDirectoryEntryBytes = 16;
constexpr std::uint32_t kBitmapInfoHeaderBytes = 40;

// BITMAPINFOHEADER (height doubled: colour rows, then the mask), BGRA rows
// bottom-up, then the 1-bit AND mask with rows padded to 32 bits.
std::string bitmap_entry(const RgbaImage& image) {
  const std::uint32_t side = image.width;
  // Whole 32-bit words per row: a side of 16 gives 4 bytes, a side of 48 gives 8 rather than 6.
  const std::uint32_t mask_row_bytes = (side + 31) / 32 * 4;
  std::string out;
  out.reserve(kBitmapInfoHeaderBytes + std::size_t{side} * side * 4 + mask_row_bytes * side);
  append_u32_le(out, kBitmapInfoHeaderBytes);
  append_u32_le(out, side);
  append_u32_le(out, side * 2);
  append_u16_le(out, 1);   // planes
  append_u16_le(out, 32);  // bits per pixel
  append_u32_le(out, 0);   // BI_RGB
  // Both planes without the header: for a side of 16, 1024 colour bytes and 64 mask bytes, 1088 in
  // all.
  append_u32_le(out, side * side * 4 + mask_row_bytes * side);
  for (int i = 0; i < 4; ++i) append_u32_le(out, 0);  // resolution, palette
  // Testing before decrementing visits side - 1 down to 0; a y >= 0 test would never fail on an
  // unsigned counter.
  for (std::uint32_t y = side; y-- > 0;) {
    const std::uint8_t* p = image.rgba.data() + std::size_t{y} * side * 4;
    for (std::uint32_t x = 0; x < side; ++x, p += 4) {
      out.push_back(static_cast<char>(p[2]));
      out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[0]));
      out.push_back(static_cast<char>(p[3]));
    }
  }
  for (std::uint32_t y = side; y-- > 0;) {
    std::vector<std::uint8_t> row(mask_row_bytes, 0);
    const std::uint8_t* p = image.rgba.data() + std::size_t{y} * side * 4;
    for (std::uint32_t x = 0; x < side; ++x) {
      // Pixel x = 10 sets 0x20 in byte 1; the padding bits stay 0.
      if (p[x * 4 + 3] == 0) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    out.append(row.begin(), row.end());
  }
  return out;
}

}  // namespace

std::string write_ico(std::span<const RgbaImage> images) {
  std::vector<std::string> entries;
  entries.reserve(images.size());
  for (const RgbaImage& image : images) {
    // The size check also keeps bitmap_entry inside the buffer, since it walks the pixels by side
    // alone. One bad image throws and no file is returned.
    if (image.width != image.height || image.width == 0 || image.width > kLargestIconSide ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
      throw std::invalid_argument("an icon image is square, 1 to 256 pixels a side");
    entries.push_back(image.width <= kLargestBitmapEntry
                          ? bitmap_entry(image)
                          : encode_png_rgba(image.rgba.data(), image.width, image.height));
  }
  std::string out;
  append_u16_le(out, 0);
  append_u16_le(out, 1);  // an icon, not a cursor
  append_u16_le(out, static_cast<std::uint32_t>(images.size()));
  // Offsets count from the start of the file. With images of 16 and 32 pixels the first entry lies
  // at 6 + 2 * 16 = 38 and, being 40 + 1088 bytes long, puts the second at 1166.
  std::size_t offset = kDirectoryHeaderBytes + kDirectoryEntryBytes * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t side = images[i].width;
    out.push_back(static_cast<char>(side == 256 ? 0 : side));  // 0 stands for 256
    out.push_back(static_cast<char>(side == 256 ? 0 : side));
    out.push_back(0);  // no palette
    out.push_back(0);
    // Planes and bits per pixel, the same for bitmap and PNG entries.
    append_u16_le(out, 1);
    append_u16_le(out, 32);
    append_u32_le(out, static_cast<std::uint32_t>(entries[i].size()));
    append_u32_le(out, static_cast<std::uint32_t>(offset));
    offset += entries[i].size();
  }
  // No padding may go between entries: the offsets above assume each starts where the last one
  // ended.
  for (const std::string& entry : entries) out += entry;
  return out;
}

}  // namespace quillow::service
