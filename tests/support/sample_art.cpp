/*
 * Draws a picture from a seed by measuring, for each pixel, the signed distance to a few shapes
 * and turning it into coverage. sample_art_rgba layers a shaded body, a glyph and a shadow into
 * straight-alpha RGBA. sample_art_bitmap starts from those bytes and, below 32 bits, reduces them
 * to a mask plus palette indices or packed colours. Random draws happen in a fixed order, so
 * moving or adding one changes the design for the same seed.
 */
#include "support/sample_art.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillow::testing {
namespace {

struct Colour {
  double r, g, b;
};

// xorshift32: small, fast and the same on every platform.
class Random {
 public:
  // The product wraps modulo 2^32. The added 1 makes seed 0 start at state 1, since xorshift stays
  // at zero once its state is zero.
  explicit Random(std::uint32_t seed) : state(seed * 2654435761u + 1) {}
  std::uint32_t next() {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    return state;
  }
  // Uses the low 24 bits over 2^24, so the result can be 0 but never 1.
  double unit() { return (next() & 0xFFFFFF) / double(0x1000000); }

 private:
  std::uint32_t state;
};

// Braces evaluate left to right, so red, green and blue take their draws in that order; each lies
// from 40 to just under 240.
Colour random_colour(Random& random) {
  return {40 + 200 * random.unit(), 40 + 200 * random.unit(), 40 + 200 * random.unit()};
}

// Signed distance (in units of the image side) to a rounded rectangle centred at 0.5.
double rounded_box(double x, double y, double half_side, double radius) {
  // With half_side 0.4 and radius 0.1, the point (0.95, 0.5) gives qx 0.15 and qy -0.3, so the
  // result is 0.15 - 0.1 = 0.05, its distance beyond the edge at 0.9. Inside, the result is
  // negative.
  const double qx = std::abs(x - 0.5) - half_side + radius,
               qy = std::abs(y - 0.5) - half_side + radius;
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) -
         radius;
}

double circle(double x, double y, double cx, double cy, double radius) {
  return std::hypot(x - cx, y - cy) - radius;
}

double coverage(double distance, double pixel) {
  // An edge through the pixel's centre gives 0.5; half a pixel further in gives 1, half a pixel
  // out gives 0.
  return std::clamp(0.5 - distance / pixel, 0.0, 1.0);
}

std::uint8_t to_byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0l, 255l));
}

constexpr std::array<std::uint32_t, 16> kVgaPalette = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

std::vector<std::uint32_t> fixed_palette(std::uint16_t bit_count) {
  if (bit_count == 1) return {0x000000, 0xFFFFFF};
  if (bit_count == 4) return {kVgaPalette.begin(), kVgaPalette.end()};
  std::vector<std::uint32_t> palette;
  for (std::uint32_t r = 0; r < 6; ++r)
    for (std::uint32_t g = 0; g < 6; ++g)
      for (std::uint32_t b = 0; b < 6; ++b)
        palette.push_back((r * 51 << 16) | (g * 51 << 8) | (b * 51));
  // The cube fills 216 entries and 40 greys complete the 256. Levels run 8, 18, up to 248 for grey
  // 24, then wrap to 10, 20, up to 150.
  for (std::uint32_t grey = 0; palette.size() < 256; ++grey) {
    const std::uint32_t level = 8 + grey * 10 % 248;
    palette.push_back((level << 16) | (level << 8) | level);
  }
  return palette;
}

std::uint32_t nearest_index(const std::vector<std::uint32_t>& palette, const std::uint8_t* pixel) {
  std::uint32_t best = 0;
  // -1 means no candidate yet. The strict comparison keeps the lowest index on a tie: (64, 64, 64)
  // is equally far from black and from 0x808080 in the 16 colours, and black wins.
  long best_distance = -1;
  for (std::uint32_t i = 0; i < palette.size(); ++i) {
    const long dr = long((palette[i] >> 16) & 0xFF) - pixel[0],
               dg = long((palette[i] >> 8) & 0xFF) - pixel[1],
               db = long(palette[i] & 0xFF) - pixel[2];
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) best = i, best_distance = distance;
  }
  return best;
}

}  // namespace

std::vector<std::uint8_t> sample_art_rgba(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t seed) {
  // The design takes the same number of draws at every size. The per-pixel noise has its own
  // generator, so the pixel count cannot disturb the design.
  Random shape_random(seed);
  const Colour top = random_colour(shape_random), bottom = random_colour(shape_random),
               glyph = random_colour(shape_random);
  const double half_side = 0.36 + 0.08 * shape_random.unit(),
               radius = 0.05 + 0.2 * shape_random.unit();
  const double glyph_x = 0.4 + 0.2 * shape_random.unit(), glyph_y = 0.4 + 0.2 * shape_random.unit();
  const bool round_body = (seed & 1) != 0;
  Random grain(seed ^ 0x5bd1e995u);

  // Widening the width first keeps the product from wrapping at 32 bits.
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  const double pixel = 1.0 / std::max(width, height);
  for (std::uint32_t py = 0; py < height; ++py) {
    for (std::uint32_t px = 0; px < width; ++px) {
      // Samples at pixel centres: with width 4 the first x is 0.125.
      const double x = (px + 0.5) / width, y = (py + 0.5) / height;
      const double body_distance =
          round_body ? circle(x, y, 0.5, 0.5, half_side) : rounded_box(x, y, half_side, radius);
      const double body = coverage(body_distance, pixel);
      // The body's shape again, moved right by 0.03 and down by 0.05, grown by 0.02, with an edge
      // six pixels wide and an opacity of at most 0.45.
      const double shadow =
          0.45 * coverage((round_body ? circle(x, y, 0.53, 0.55, half_side)
                                      : rounded_box(x - 0.03, y - 0.05, half_side, radius)) -
                              0.02,
                          6 * pixel);
      // The glyph only tints the colour and never adds to alpha, so any part outside the body
      // stays invisible.
      const double mark = coverage(circle(x, y, glyph_x, glyph_y, 0.14), pixel);
      const double shade = 1.0 - 0.25 * std::hypot(x - 0.35, y - 0.3);  // light from the upper left
      // One value between -3 and 3 for all three channels varies the brightness, not the hue.
      const double noise = (grain.unit() - 0.5) * 6;
      Colour colour{};
      colour.r = (top.r + (bottom.r - top.r) * y) * shade + noise;
      colour.g = (top.g + (bottom.g - top.g) * y) * shade + noise;
      colour.b = (top.b + (bottom.b - top.b) * y) * shade + noise;
      colour.r += (glyph.r - colour.r) * mark, colour.g += (glyph.g - colour.g) * mark,
          colour.b += (glyph.b - colour.b) * mark;
      // The body lies over a black shadow. With body 0.5 and shadow 0.4, alpha is 0.7 and the
      // colour keeps 0.5 / 0.7, about 0.71, because straight alpha needs the mix divided by alpha.
      const double alpha = body + shadow * (1 - body);
      // Where only the shadow shows, the colour is black.
      const double weight = alpha > 0 ? body / alpha : 0;
      std::uint8_t* out = &rgba[(std::size_t{py} * width + px) * 4];
      out[0] = alpha > 0 ? to_byte(colour.r * weight) : 0;
      out[1] = alpha > 0 ? to_byte(colour.g * weight) : 0;
      out[2] = alpha > 0 ? to_byte(colour.b * weight) : 0;
      out[3] = to_byte(alpha * 255);
    }
  }
  return rgba;
}

BitmapRecipe sample_art_bitmap(std::uint32_t width, std::uint32_t height, std::uint16_t bit_count,
                               std::uint32_t seed) {
  const std::vector<std::uint8_t> rgba = sample_art_rgba(width, height, seed);
  BitmapRecipe recipe = bitmap_from_rgba(width, height, rgba);
  if (bit_count == 32) return recipe;
  recipe.bit_count = bit_count;
  const std::vector<std::uint32_t> palette =
      bit_count <= 8 ? fixed_palette(bit_count) : std::vector<std::uint32_t>{};
  // Relies on recipe.pixels holding one value per source pixel in the same order as rgba.
  for (std::size_t i = 0; i < recipe.pixels.size(); ++i) {
    const std::uint8_t* pixel = &rgba[4 * i];
    recipe.and_mask[i] =
        pixel[3] < 128 ? 1 : 0;  // no alpha below 32 bits: the mask keeps the outline
    if (recipe.and_mask[i] != 0) {
      // Zero is black in each palette as well as in direct colour; a masked pixel must be black,
      // since XOR drawing would otherwise alter the background.
      recipe.pixels[i] = 0;
    } else if (bit_count <= 8) {
      recipe.pixels[i] = nearest_index(palette, pixel);
    } else if (bit_count == 24) {
      recipe.pixels[i] =
          (std::uint32_t{pixel[0]} << 16) | (std::uint32_t{pixel[1]} << 8) | pixel[2];
    } else {  // 16 bits, x-5-5-5
      // Keeps the top five bits of each channel: pure red, 255, becomes 31 << 10, or 0x7C00.
      recipe.pixels[i] = (std::uint32_t{pixel[0]} >> 3 << 10) |
                         (std::uint32_t{pixel[1]} >> 3 << 5) | (pixel[2] >> 3);
    }
  }
  recipe.palette = palette;
  return recipe;
}

}  // namespace quillow::testing
