// The icon maker: which picture serves each size, how it is scaled, and that
// the service's own decoder reads every .ico it writes back pixel for pixel.
#include "service/codec/icon_maker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "service/codec/ico_writer.h"
#include "service/codec/icon_decoder.h"
#include "service/codec/image_scaler.h"
#include "support/png_fixture.h"

namespace quillow::service {
namespace {

RgbaImage filled(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a = 255) {
  RgbaImage image{width, height, {}};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
    image.rgba.insert(image.rgba.end(), {r, g, b, a});
  return image;
}

// Smooth colour and alpha ramps with a hard edge: something for a filter to get wrong.
RgbaImage pattern(std::uint32_t side) {
  RgbaImage image{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * side + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / side);
      p[1] = static_cast<std::uint8_t>(y * 255 / side);
      p[2] = x < side / 2 ? 200 : 30;
      p[3] = static_cast<std::uint8_t>(x + y < side / 3 ? 0 : (x + y) * 255 / (2 * side));
    }
  }
  return image;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the decoder gives for an image: its RGBA however the entry stores it.
std::vector<std::uint8_t> decoded_rgba(const std::vector<IconImage>& images, std::size_t i) {
  const IconImage& image = images[images[i].same_bytes_as];
  if (!image.png_bytes.empty()) return testing::read_png_rgba(image.png_bytes).rgba;
  return image.rgba;
}

TEST(IconMaker, EachSizeComesFromThePictureClosestAtOrAboveIt) {
  const std::vector<RgbaImage> sources = {filled(64, 64, 0, 0, 255), filled(16, 16, 255, 0, 0),
                                          filled(300, 200, 0, 255, 0), filled(64, 32, 9, 9, 9)};
  const struct {
    std::uint32_t side;
    std::size_t expected;
  } cases[] = {{16, 1}, {20, 0}, {48, 0}, {64, 0}, {96, 2}, {256, 2}};
  for (const auto& c : cases) EXPECT_EQ(source_for(sources, c.side), c.expected) << c.side;
  // None big enough: the largest is enlarged.
  const std::vector<RgbaImage> small = {filled(16, 16, 0, 0, 0), filled(40, 24, 0, 0, 0)};
  EXPECT_EQ(source_for(small, 256), 1u);
}

TEST(IconMaker, ReadsBackAsTheSizesAskedPixelForPixel) {
  const std::vector<RgbaImage> sources = {pattern(300), pattern(32)};
  const std::vector<std::uint32_t> sizes = {256, 16, 32, 48, 64, 20};
  const std::string ico = make_icon(sources, sizes).value();
  const std::vector<IconImage> images = decode_icon(bytes_of(ico));
  ASSERT_EQ(images.size(), sizes.size());
  const std::uint32_t expected_sides[] = {16, 20, 32, 48, 64, 256};
  for (std::size_t i = 0; i < images.size(); ++i) {
    const std::uint32_t side = expected_sides[i];
    SCOPED_TRACE(side);
    EXPECT_EQ(images[i].width, side);
    EXPECT_EQ(images[i].height, side);
    EXPECT_EQ(images[i].bit_depth, 32u);
    // Bitmaps up to 48, PNG entries above.
    EXPECT_EQ(!images[i].png_bytes.empty(), side > kLargestBitmapEntry);
    const RgbaImage written = scale_to_square(sources[source_for(sources, side)], side);
    EXPECT_EQ(decoded_rgba(images, i), written.rgba);
  }
  // The exact size is the picture itself, not a resampling of the larger one.
  EXPECT_EQ(decoded_rgba(images, 2), sources[1].rgba);
}

TEST(IconMaker, BitmapEntriesCarryAnAndMaskOfTheTransparentPixels) {
  RgbaImage image = filled(20, 20, 10, 20, 30);
  for (std::uint32_t x = 0; x < 20; ++x) image.rgba[(5 * 20 + x) * 4 + 3] = 0;  // row 5 clear
  const std::string ico = write_ico(std::span(&image, 1));
  // Directory (6 + 16), header (40), colour rows (20 * 20 * 4), then mask
  // rows of 4 bytes, bottom-up: row 5 from the top is mask row 14.
  const std::size_t mask = 6 + 16 + 40 + 20 * 20 * 4;
  ASSERT_EQ(ico.size(), mask + 20 * 4);
  for (std::uint32_t row = 0; row < 20; ++row) {
    const std::string expected =
        row == 14 ? std::string("\xFF\xFF\xF0\x00", 4) : std::string(4, '\0');
    EXPECT_EQ(ico.substr(mask + row * 4, 4), expected) << row;
  }
}

TEST(ImageScaler, ShrinkingKeepsAlphaAndBleedsNoHiddenColour) {
  // Opaque red on the left half; the right half is transparent but green underneath.
  RgbaImage source = filled(256, 256, 255, 0, 0);
  for (std::uint32_t y = 0; y < 256; ++y) {
    for (std::uint32_t x = 128; x < 256; ++x) {
      std::uint8_t* p = &source.rgba[(std::size_t{y} * 256 + x) * 4];
      p[0] = 0, p[1] = 255, p[3] = 0;
    }
  }
  const RgbaImage scaled = scale_to_square(source, 32);
  for (std::uint32_t x = 0; x < 32; ++x) {
    const std::uint8_t* p = &scaled.rgba[(16 * 32 + x) * 4];
    SCOPED_TRACE(x);
    if (p[3] != 0) {
      EXPECT_EQ(p[1], 0) << "no green where anything shows";
    }
    if (x < 13) {  // Lanczos lobes reach a few pixels past the edge
      EXPECT_EQ(p[3], 255);
    } else if (x > 18) {
      EXPECT_EQ(p[3], 0);
    }
  }
}

TEST(ImageScaler, ShrinkingAveragesAndEnlargingStaysSmooth) {
  // A one-pixel checkerboard shrinks to its mean grey, not to aliased stripes.
  RgbaImage board = filled(256, 256, 0, 0, 0);
  for (std::size_t i = 0; i < 256 * 256; ++i) {
    if ((i / 256 + i % 256) % 2 == 0) std::fill_n(&board.rgba[i * 4], 3, 255);
  }
  const RgbaImage grey = scale_to_square(board, 32);
  for (std::size_t i = 0; i < 32 * 32; ++i) EXPECT_NEAR(grey.rgba[i * 4], 128, 3) << i;
  // A flat colour enlarged stays that colour to the edges.
  const RgbaImage big = scale_to_square(filled(16, 16, 40, 80, 120), 48);
  EXPECT_EQ(big.rgba, filled(48, 48, 40, 80, 120).rgba);
}

TEST(ImageScaler, AWidePictureIsCentredWithTransparentMargins) {
  const RgbaImage scaled = scale_to_square(filled(64, 32, 0, 0, 255), 32);
  auto alpha_at = [&](std::uint32_t x, std::uint32_t y) {
    return scaled.rgba[(y * 32 + x) * 4 + 3];
  };
  EXPECT_EQ(alpha_at(16, 0), 0);
  EXPECT_EQ(alpha_at(16, 31), 0);
  EXPECT_EQ(alpha_at(0, 16), 255);
  EXPECT_EQ(alpha_at(31, 16), 255);
}

}  // namespace
}  // namespace quillow::service
