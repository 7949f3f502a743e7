#include "icon_decoder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "decode_limits.h"
#include "dib_layout.h"
#include "dib_pixels.h"
#include "icon_directory.h"
#include "png_entry.h"

namespace quillow::service {
namespace {

std::optional<IconImage> decode_png_entry(std::span<const std::uint8_t> entry,
                                          std::uint64_t max_pixels) {
  const std::optional<PngEntryInfo> info = validate_png_entry(entry, max_pixels);
  if (!info) return std::nullopt;
  IconImage image;
  image.width = info->width;
  image.height = info->height;
  image.bit_depth = info->bit_depth;
  image.png_bytes.assign(entry.begin(), entry.end());
  return image;
}

std::optional<IconImage> decode_bitmap_entry(std::span<const std::uint8_t> entry,
                                             const IconDirectoryEntry& claims,
                                             std::uint64_t max_pixels) {
  const std::optional<DibLayout> layout =
      read_dib_layout(entry, claims.claimed_width, claims.claimed_height, max_pixels);
  if (!layout) return std::nullopt;
  IconImage image;
  image.rgba = decode_dib_pixels(entry, *layout);
  if (image.rgba.empty()) return std::nullopt;
  image.width = layout->width;
  image.height = layout->height;
  image.bit_depth = layout->bit_count;
  return image;
}

// The entry's kind is decided by its bytes, never by the directory.
std::optional<IconImage> decode_entry(std::span<const std::uint8_t> entry,
                                      const IconDirectoryEntry& claims, std::uint64_t max_pixels) {
  if (is_png_entry(entry)) return decode_png_entry(entry, max_pixels);
  return decode_bitmap_entry(entry, claims, max_pixels);
}

std::uint64_t pixel_count(const IconImage& image) {
  return std::uint64_t{image.width} * image.height;
}

}  // namespace

std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes) {
  const std::optional<std::vector<IconDirectoryEntry>> directory = read_icon_directory(file_bytes);
  if (!directory) return {};

  std::vector<IconImage> images;
  // Entries that share their bytes and size claims are decoded once (a
  // bitmap header without a size takes the directory's): the position in
  // images of the first result, or nullopt when those bytes did not decode.
  std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t>,
           std::optional<std::size_t>>
      seen;
  std::uint64_t pixels_left = kMaxFilePixels;
  for (std::uint32_t position = 0; position < directory->size(); ++position) {
    const IconDirectoryEntry& claims = (*directory)[position];
    if (!claims.in_bounds) continue;
    const auto key =
        std::make_tuple(claims.offset, claims.length, claims.claimed_width, claims.claimed_height);
    const auto earlier = seen.find(key);
    std::optional<IconImage> image;
    if (earlier == seen.end()) {
      image = decode_entry(file_bytes.subspan(claims.offset, claims.length), claims,
                           std::min(kMaxImagePixels, pixels_left));
      seen.emplace(key, image ? std::optional<std::size_t>(images.size()) : std::nullopt);
    } else if (earlier->second && pixel_count(images[*earlier->second]) <= pixels_left) {
      image = images[*earlier->second];
    }
    if (!image) continue;
    // A copy holds its own pixels, so it counts against the file's budget too.
    pixels_left -= pixel_count(*image);
    image->index = position;
    if (earlier == seen.end()) image->same_bytes_as = position;
    images.push_back(std::move(*image));
  }
  return images;
}

}  // namespace quillow::service
