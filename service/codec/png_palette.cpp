#include "png_palette.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

namespace quillow::service {
namespace {

constexpr std::size_t kMaxColours = 256;

// Open addressing over a table four times the palette's size: a lookup is a
// probe or two, where a node-based map would cost far more per pixel.
class ColourTable {
 public:
  // The colour's index in order of first appearance; nothing once a 257th
  // colour turns up.
  std::optional<std::uint8_t> index_of(std::uint32_t colour) {
    std::size_t slot = (colour * 0x9E3779B1u) >> (32 - kSlotBits);
    while (used[slot]) {
      if (keys[slot] == colour) return values[slot];
      slot = (slot + 1) & (kSlots - 1);
    }
    if (colours.size() == kMaxColours) return std::nullopt;
    used[slot] = true;
    keys[slot] = colour;
    values[slot] = static_cast<std::uint8_t>(colours.size());
    colours.push_back(colour);
    return values[slot];
  }
  const std::vector<std::uint32_t>& in_order() const { return colours; }

 private:
  static constexpr unsigned kSlotBits = 10;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  std::array<bool, kSlots> used{};
  std::array<std::uint32_t, kSlots> keys{};
  std::array<std::uint8_t, kSlots> values{};
  std::vector<std::uint32_t> colours;
};

std::uint32_t load_colour(const std::uint8_t* pixel) {
  std::uint32_t colour;
  std::memcpy(&colour, pixel, sizeof colour);
  return colour;
}

std::uint8_t alpha_of(std::uint32_t colour) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &colour, sizeof bytes);
  return bytes[3];
}

std::uint8_t bit_depth_for(std::size_t colour_count) {
  if (colour_count <= 2) return 1;
  if (colour_count <= 4) return 2;
  if (colour_count <= 16) return 4;
  return 8;
}

}  // namespace

std::optional<IndexedImage> index_colours(const std::uint8_t* rgba, std::uint32_t width,
                                          std::uint32_t height) {
  const std::size_t pixel_count = std::size_t{width} * height;
  // One pass for the indices in order of first appearance, kept a byte each
  // until the bit depth is known.
  ColourTable table;
  std::vector<std::uint8_t> first_order(pixel_count);
  std::uint32_t last_colour = 0;
  std::uint8_t last_index = 0;
  bool have_last = false;
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const std::uint32_t colour = load_colour(rgba + 4 * i);
    if (!have_last || colour != last_colour) {
      const std::optional<std::uint8_t> index = table.index_of(colour);
      if (!index) return std::nullopt;
      last_colour = colour, last_index = *index, have_last = true;
    }
    first_order[i] = last_index;
  }

  // Translucent entries first, so that tRNS lists only them.
  const std::vector<std::uint32_t>& colours = table.in_order();
  std::vector<std::uint8_t> order(colours.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
  std::stable_partition(order.begin(), order.end(),
                        [&](std::uint8_t i) { return alpha_of(colours[i]) != 0xFF; });
  std::array<std::uint8_t, kMaxColours> final_index{};
  IndexedImage image;
  for (std::size_t position = 0; position < order.size(); ++position) {
    const std::uint32_t colour = colours[order[position]];
    final_index[order[position]] = static_cast<std::uint8_t>(position);
    std::uint8_t bytes[4];
    std::memcpy(bytes, &colour, sizeof bytes);
    image.palette.insert(image.palette.end(), bytes, bytes + 3);
    if (bytes[3] != 0xFF) image.alpha.push_back(bytes[3]);
  }

  image.bit_depth = bit_depth_for(colours.size());
  const unsigned depth = image.bit_depth;
  const std::size_t row_bytes = (std::size_t{width} * depth + 7) / 8;
  image.rows.assign((row_bytes + 1) * height, 0);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = first_order.data() + y * width;
    std::uint8_t* out = image.rows.data() + y * (row_bytes + 1) + 1;  // after the filter byte
    const unsigned per_byte = 8 / depth;
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned shift = 8 - depth * (1 + static_cast<unsigned>(x % per_byte));
      out[x / per_byte] |= static_cast<std::uint8_t>(final_index[in[x]] << shift);
    }
  }
  return image;
}

}  // namespace quillow::service
