#include "decode_bombs.h"

#include <zlib.h>

#include <cstdint>
#include <span>
#include <stdexcept>

#include "service/codec/png_chunk_writer.h"
#include "support/ico_writer.h"

// The recipes name only the fields that matter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quillow::bench {
namespace {

using service::append_png_chunk;
using service::append_png_signature;
using testing::IcoEntry;
using testing::icon_file_bytes;

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string deflated(const std::string& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_COMPRESSION) != Z_OK)
    throw std::runtime_error("zlib failed");
  out.resize(size);
  return out;
}

std::string be32(std::uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
  return out;
}

std::string ihdr(std::uint32_t width, std::uint32_t height, int bit_depth, int colour_type,
                 bool interlaced = false) {
  return be32(width) + be32(height) + static_cast<char>(bit_depth) +
         static_cast<char>(colour_type) + std::string(2, '\0') +
         static_cast<char>(interlaced ? 1 : 0);
}

struct PngParts {
  std::string header;       // IHDR data
  std::string before_idat;  // whole chunks
  std::string idat;         // compressed stream
  std::string after_idat;
};

std::string png(const PngParts& parts) {
  std::string out;
  append_png_signature(out);
  append_png_chunk(out, "IHDR", bytes_of(parts.header));
  out += parts.before_idat;
  append_png_chunk(out, "IDAT", bytes_of(parts.idat));
  out += parts.after_idat;
  append_png_chunk(out, "IEND", {});
  return out;
}

std::string chunk(const char* type, const std::string& data) {
  std::string out;
  append_png_chunk(out, type, bytes_of(data));
  return out;
}

// Rows of zeros with filter byte 0: the best a deflate stream can shrink.
std::string zero_rows(std::uint32_t height, std::size_t row_bytes) {
  return std::string(height * (row_bytes + 1), '\0');
}

// `count` entries on the same bytes, each with a different size claim, so
// that a decoder keyed on the claims decodes them all.
std::string shared_by_claims(const std::string& entry_bytes, unsigned count) {
  std::vector<IcoEntry> entries(count);
  entries[0].bytes = entry_bytes;
  for (unsigned i = 0; i < count; ++i) {
    if (i > 0) entries[i].same_bytes_as = 0;
    entries[i].width = static_cast<std::uint8_t>(i);
    entries[i].height = static_cast<std::uint8_t>(255 - i);
  }
  return icon_file_bytes(entries);
}

// `count` entries at the same offset whose lengths differ by one byte each:
// the bytes after the first one's end are junk the longer ones include.
std::string shared_by_lengths(const std::string& entry_bytes, unsigned count) {
  std::vector<IcoEntry> entries(count);
  entries[0].bytes = entry_bytes + std::string(count, '\0');
  entries[0].claimed_length = static_cast<std::uint32_t>(entry_bytes.size());
  for (unsigned i = 1; i < count; ++i) {
    entries[i].same_bytes_as = 0;
    entries[i].claimed_length = static_cast<std::uint32_t>(entry_bytes.size() + i);
  }
  return icon_file_bytes(entries);
}

std::string rgba16_4096(bool interlaced) {
  PngParts parts{ihdr(4096, 4096, 16, 6, interlaced), "", "", ""};
  // Interlaced: the seven passes together still hold every row once, plus a
  // filter byte per pass row; zero rows of the full size are a close upper bound.
  std::string raw = zero_rows(4096, 4096 * 8);
  if (interlaced) raw.resize(raw.size() + 7 * 4096);
  parts.idat = deflated(raw);
  return png(parts);
}

}  // namespace

std::vector<SampleIcon> decode_sample_icons() {
  std::vector<SampleIcon> icons;

  const std::string full = rgba16_4096(false);
  {
    // Cut the IDAT stream in half but keep the chunk framing sound.
    PngParts parts{ihdr(4096, 4096, 16, 6), "", "", ""};
    parts.idat = deflated(zero_rows(4096, 4096 * 8));
    parts.idat.resize(parts.idat.size() / 2);
    icons.push_back(
        {"4096² 16-bit PNG, IDAT cut short, 256 claims", shared_by_claims(png(parts), 256)});
    // Same stream, damaged IDAT CRC (the byte before IEND's 12 bytes).
    std::string bad_crc = full;
    bad_crc[bad_crc.size() - 13] ^= 0x5A;
    icons.push_back({"4096² 16-bit PNG, bad IDAT CRC, 256 claims", shared_by_claims(bad_crc, 256)});
    icons.push_back({"4096² 16-bit PNG, 256 lengths", shared_by_lengths(full, 256)});
  }
  icons.push_back(
      {"4096² 16-bit interlaced PNG, 256 claims", shared_by_claims(rgba16_4096(true), 256)});
  {
    PngParts parts{ihdr(1, 1, 8, 6), "", deflated(std::string(5, '\0')), ""};
    const std::string text =
        chunk("zTXt", std::string("bomb\0\0", 6) + deflated(std::string(1024 * 1024, 'a')));
    for (int i = 0; i < 1000; ++i) parts.before_idat += text;
    icons.push_back({"1x1 PNG, 1000 zTXt of 1 MiB, 256 claims", shared_by_claims(png(parts), 256)});
  }
  {
    PngParts parts{ihdr(1, 1, 8, 6), chunk("prVt", std::string(1000 * 1000, 'x')),
                   deflated(std::string(5, '\0')), ""};
    icons.push_back({"1x1 PNG, 1 MB private chunk, 256 claims", shared_by_claims(png(parts), 256)});
    icons.push_back(
        {"1x1 PNG, 1 MB private chunk, 256 lengths", shared_by_lengths(png(parts), 256)});
  }
  {
    PngParts parts{ihdr(1, 1, 8, 6), "", deflated(std::string(5, '\0')), ""};
    const std::string empty = chunk("abCd", "");
    while (parts.before_idat.size() < 1900 * 1000) parts.before_idat += empty;
    icons.push_back(
        {"1x1 PNG, 158k empty chunks, 256 lengths", shared_by_lengths(png(parts), 256)});
  }
  {
    PngParts parts{ihdr(4096, 4096, 8, 6), "", deflated(zero_rows(4096, 4096 * 4)), ""};
    icons.push_back(
        {"4096² 8-bit PNG, one entry (honest)", icon_file_bytes({{.bytes = png(parts)}}), false});
  }
  {
    // 1-bit, no AND mask: the most pixels an upload's bytes can carry.
    testing::BitmapRecipe recipe{.width = 4096,
                                 .height = 4080,
                                 .bit_count = 1,
                                 .palette = {0, 0xFFFFFF},
                                 .mask_rows = testing::MaskRows::Missing};
    recipe.pixels.resize(std::size_t{4096} * 4080);
    for (std::size_t i = 0; i < recipe.pixels.size(); ++i)
      recipe.pixels[i] = ((i * 2654435761u) >> 7) & 1;  // noise: the encoder's worst case
    icons.push_back({"4096x4080 1-bit bitmap of noise (honest)",
                     icon_file_bytes({testing::entry_for(recipe)}), false});
  }
  {
    testing::BitmapRecipe recipe{.width = 256,
                                 .height = 256,
                                 .bit_count = 1,
                                 .palette = {0, 0xFFFFFF},
                                 .header_width = 0,
                                 .header_height = 0};
    recipe.pixels.resize(256 * 256, 1);
    icons.push_back({"sizeless 256² bitmap, 256 claims",
                     shared_by_claims(testing::bitmap_entry_bytes(recipe), 256)});
  }
  return icons;
}

}  // namespace quillow::bench
