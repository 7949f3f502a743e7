/*
 * Builds the bytes of icon files, sound or deliberately inconsistent, from recipes.
 * bitmap_entry_bytes writes one image as a header, a palette, colour rows and an AND mask;
 * entry_for wraps that with the matching directory fields, and icon_file_bytes puts the file
 * header and directory in front of the images. Values that a recipe or entry claims replace the
 * computed ones only where they are written, never in the layout itself.
 */
#include "support/ico_writer.h"

#include <stdexcept>

namespace quillow::testing {
namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

// Low byte first, as the format wants: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void put_u16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put_u32(std::string& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

std::uint32_t header_bytes(DibHeader header) {
  switch (header) {
    case DibHeader::V4:
      return 108;
    case DibHeader::V5:
      return 124;
    default:
      return 40;
  }
}

void put_header(std::string& out, const BitmapRecipe& recipe) {
  const std::uint32_t size = header_bytes(recipe.header);
  // The header's height counts the colour rows and the mask rows together: a 16-row image says 32,
  // or -32 when its rows run top down. The header_width and header_height overrides change only
  // these fields; the planes still follow width and height.
  const std::int32_t stacked = static_cast<std::int32_t>(2 * recipe.height);
  put_u32(out, size);
  put_u32(out, static_cast<std::uint32_t>(
                   recipe.header_width.value_or(static_cast<std::int32_t>(recipe.width))));
  put_u32(out, static_cast<std::uint32_t>(
                   recipe.header_height.value_or(recipe.top_down ? -stacked : stacked)));
  put_u16(out, 1);
  put_u16(out, recipe.bit_count);
  put_u32(out, recipe.bit_fields ? kBiBitfields : kBiRgb);
  for (int field = 0; field < 3; ++field) put_u32(out, 0);  // image size, resolution
  put_u32(out, recipe.colours_used);
  put_u32(out, 0);  // colours important
  if (recipe.header == DibHeader::Info) {
    // The 40-byte header has no room for channel masks, so they follow it and are not counted in
    // its size. The longer headers hold them inside, with or without bit_fields.
    if (recipe.bit_fields) {
      for (int channel = 0; channel < 3; ++channel) put_u32(out, recipe.masks[channel]);
    }
    return;
  }
  for (std::uint32_t mask : recipe.masks) put_u32(out, mask);
  // Forty bytes of common fields and four masks make 56, leaving 52 zero bytes for V4 and 68 for
  // V5.
  out.append(size - 56, '\0');  // colour space, end points, gamma, (V5) intent and profile
}

std::string colour_plane(const BitmapRecipe& recipe) {
  // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, so 16 bytes.
  const std::size_t row_bytes = (std::size_t{recipe.width} * recipe.bit_count + 31) / 32 * 4;
  std::string plane;
  for (std::uint32_t file_row = 0; file_row < recipe.height; ++file_row) {
    // The recipe's pixels run from the top row down, while the file starts with the bottom row
    // unless top_down is set.
    const std::uint32_t y = recipe.top_down ? file_row : recipe.height - 1 - file_row;
    std::string row(row_bytes, '\0');
    for (std::uint32_t x = 0; x < recipe.width; ++x) {
      const std::uint32_t value = recipe.pixels.at(std::size_t{y} * recipe.width + x);
      switch (recipe.bit_count) {
        case 16:
          row[2 * x] = static_cast<char>(value & 0xFF),
                  row[2 * x + 1] = static_cast<char>((value >> 8) & 0xFF);
          break;
        case 24:
          for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<char>((value >> (8 * c)) & 0xFF);
          break;
        case 32:
          for (int c = 0; c < 4; ++c) row[4 * x + c] = static_cast<char>((value >> (8 * c)) & 0xFF);
          break;
        default: {
          // Several pixels may share a byte, the leftmost in the highest bits: at 4 bits, x = 0 is
          // shifted by 4 and x = 1 by 0. Bits beyond the pixel's width are cut off so they cannot
          // spill into a neighbour.
          const std::uint32_t per_byte = 8 / recipe.bit_count;
          const std::uint32_t shift = 8 - recipe.bit_count * (x % per_byte + 1);
          row[x / per_byte] = static_cast<char>(
              row[x / per_byte] | ((value & ((1u << recipe.bit_count) - 1)) << shift));
        }
      }
    }
    plane += row;
  }
  return plane;
}

std::string and_mask(const BitmapRecipe& recipe) {
  const std::size_t row_bytes = (std::size_t{recipe.width} + 31) / 32 * 4;
  // A short mask stops after half the rows, rounded down; stored bottom up, those are the image's
  // lower rows.
  const std::uint32_t rows =
      recipe.mask_rows == MaskRows::Short ? recipe.height / 2 : recipe.height;
  std::string mask;
  for (std::uint32_t file_row = 0; file_row < rows; ++file_row) {
    const std::uint32_t y = recipe.top_down ? file_row : recipe.height - 1 - file_row;
    std::string row(row_bytes, '\0');
    // An empty and_mask still gives full rows of zero bits, which mark no pixel as transparent.
    for (std::uint32_t x = 0; x < recipe.width && !recipe.and_mask.empty(); ++x) {
      if (recipe.and_mask.at(std::size_t{y} * recipe.width + x) != 0) {
        row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
      }
    }
    mask += row;
  }
  return mask;
}

}  // namespace

std::string bitmap_entry_bytes(const BitmapRecipe& recipe) {
  std::string bytes;
  put_header(bytes, recipe);
  // Colours are 0xRRGGBB, so they land as blue, green, red and a zero byte.
  for (std::uint32_t colour : recipe.palette) put_u32(bytes, colour & 0x00FFFFFF);
  bytes += colour_plane(recipe);
  if (recipe.mask_rows != MaskRows::Missing) bytes += and_mask(recipe);
  return bytes;
}

BitmapRecipe bitmap_from_rgba(std::uint32_t width, std::uint32_t height,
                              const std::vector<std::uint8_t>& rgba) {
  BitmapRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bit_count = 32;
  const std::size_t pixels = std::size_t{width} * height;
  if (rgba.size() != pixels * 4) throw std::invalid_argument("bitmap_from_rgba: wrong RGBA size");
  recipe.pixels.resize(pixels);
  recipe.and_mask.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &rgba[4 * i];
    // Packed as 0xAARRGGBB, which colour_plane writes as blue, green, red, alpha: RGBA 10 20 30 FF
    // becomes 0xFF102030 and then 30 20 10 FF.
    recipe.pixels[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
                       (std::uint32_t{p[1]} << 8) | p[2];
    // Only a fully transparent pixel sets its mask bit; partial alpha leaves it clear.
    recipe.and_mask[i] = p[3] == 0 ? 1 : 0;
  }
  return recipe;
}

IcoEntry entry_for(const BitmapRecipe& recipe) {
  IcoEntry entry;
  entry.bytes = bitmap_entry_bytes(recipe);
  // A directory size is one byte, in which 0 stands for 256; larger sizes are written as 0 too.
  entry.width = static_cast<std::uint8_t>(recipe.width >= 256 ? 0 : recipe.width);
  entry.height = static_cast<std::uint8_t>(recipe.height >= 256 ? 0 : recipe.height);
  // 4 bits give 16 colours; from 8 bits on the count no longer fits the byte or has no meaning,
  // and 0 is written.
  entry.colour_count = static_cast<std::uint8_t>(recipe.bit_count < 8 ? 1u << recipe.bit_count : 0);
  entry.bit_count_or_hotspot_y = recipe.bit_count;
  return entry;
}

std::string icon_file_bytes(const std::vector<IcoEntry>& entries, IcoType type,
                            std::optional<std::uint16_t> claimed_count) {
  std::string header;
  put_u16(header, 0);
  put_u16(header, static_cast<std::uint16_t>(type));
  put_u16(header, claimed_count.value_or(static_cast<std::uint16_t>(entries.size())));

  std::string directory, data;
  std::vector<std::uint32_t> offsets, lengths;
  // Six header bytes and sixteen per directory entry: with two entries the data starts at 38. The
  // real number of entries counts here, even when claimed_count says otherwise.
  const std::size_t data_start = 6 + 16 * entries.size();
  for (const IcoEntry& entry : entries) {
    std::uint32_t offset = 0, length = 0;
    // Sharing works only with an earlier entry, as the lists hold just those already laid out;
    // at() throws for an index beyond them.
    if (entry.same_bytes_as) {
      offset = offsets.at(*entry.same_bytes_as), length = lengths.at(*entry.same_bytes_as);
    } else {
      offset = static_cast<std::uint32_t>(data_start + data.size()),
      length = static_cast<std::uint32_t>(entry.bytes.size());
      data += entry.bytes;
    }
    offsets.push_back(offset), lengths.push_back(length);
    directory.push_back(static_cast<char>(entry.width));
    directory.push_back(static_cast<char>(entry.height));
    directory.push_back(static_cast<char>(entry.colour_count));
    directory.push_back('\0');
    put_u16(directory, entry.planes_or_hotspot_x);
    put_u16(directory, entry.bit_count_or_hotspot_y);
    // Claims go into the directory alone, so an entry sharing these bytes still gets the real
    // offset and length.
    put_u32(directory, entry.claimed_length.value_or(length));
    put_u32(directory, entry.claimed_offset.value_or(offset));
  }
  return header + directory + data;
}

}  // namespace quillow::testing
