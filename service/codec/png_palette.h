// Indexed colour for images of few colours: the pixels as palette indices at
// the smallest PNG bit depth that holds them, with the palette and its alpha
// values. A large bitmap from an upload has few colours by necessity (it
// fits in an upload only at 1, 4 or 8 bits per pixel), and as indices it is
// a quarter to a thirty-second of its RGBA bytes to compress.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillow::service {

struct IndexedImage {
  std::uint8_t bit_depth = 8;         // 1, 2, 4 or 8
  std::vector<std::uint8_t> palette;  // RGB triples, as PLTE holds them
  // Alpha of the first entries (tRNS); the entries past it are opaque, so the
  // translucent ones come first. Empty when every pixel is opaque.
  std::vector<std::uint8_t> alpha;
  // The image stream: each row a filter byte (0, none, as for every indexed
  // image) and its indices packed from the high bits down.
  std::vector<std::uint8_t> rows;
};

// Nothing when the image holds more than 256 distinct RGBA values. rgba holds
// width * height * 4 bytes, rows top to bottom.
std::optional<IndexedImage> index_colours(const std::uint8_t* rgba, std::uint32_t width,
                                          std::uint32_t height);

}  // namespace quillow::service
