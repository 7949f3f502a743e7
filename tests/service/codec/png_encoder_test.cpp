// encode_png_rgba: the PNG it writes decodes with libpng to the same pixels.
#include "service/codec/png_encoder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "service/codec/icon_decoder.h"
#include "service/codec/png_row_filter.h"
#include "support/png_fixture.h"
#include "support/sample_art.h"

namespace quillow::service {
namespace {

std::vector<std::uint8_t> noise(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  std::uint32_t state = 12345;
  for (auto& byte : rgba) {
    state = state * 1103515245 + 12345;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return rgba;
}

TEST(PngEncoder, DecodesBackToTheSamePixels) {
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;
  } rows[] = {
      {"1 x 1", 1, 1, {10, 20, 30, 40}},
      {"odd sizes, noise", 17, 3, noise(17, 3)},
      {"one column", 1, 9, noise(1, 9)},
      {"256 x 256 icon art", 256, 256, testing::sample_art_rgba(256, 256, 7)},
      {"48 x 32 icon art", 48, 32, testing::sample_art_rgba(48, 32, 8)},
      // Large enough to be written in pieces, the last one shorter.
      {"641 x 301 noise, in pieces", 641, 301, noise(641, 301)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const testing::RgbaImage decoded =
        testing::read_png_rgba(encode_png_rgba(row.rgba.data(), row.width, row.height));
    EXPECT_EQ(decoded.width, row.width);
    EXPECT_EQ(decoded.height, row.height);
    EXPECT_EQ(decoded.rgba, row.rgba);
  }
}

// `count` distinct colours, some translucent, scattered over the image.
std::vector<std::uint8_t> few_colours(std::uint32_t width, std::uint32_t height, unsigned count) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  std::uint32_t state = 777;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    state = state * 1103515245 + 12345;
    const unsigned colour = (state >> 16) % count;
    rgba[i] = static_cast<std::uint8_t>(colour);
    rgba[i + 1] = static_cast<std::uint8_t>(colour >> 8);
    rgba[i + 2] = 200;
    rgba[i + 3] = colour % 3 == 0 ? static_cast<std::uint8_t>(colour * 5) : 255;
  }
  return rgba;
}

// Above the sizes icons are drawn at, an image of few colours is written
// with a palette at the smallest bit depth that holds them; rows whose
// indices do not fill their last byte are the edge case of packing.
TEST(PngEncoder, LargeImagesOfFewColoursKeepTheirPixelsWithAPalette) {
  constexpr std::uint8_t kIndexed = 3, kRgba = 6;
  const struct {
    std::uint32_t width, height;
    unsigned colours;
    std::uint8_t bit_depth, colour_type;
  } rows[] = {
      {301, 257, 1, 1, kIndexed},  {301, 257, 2, 1, kIndexed},  {259, 300, 3, 2, kIndexed},
      {263, 263, 16, 4, kIndexed}, {257, 256, 17, 8, kIndexed}, {600, 300, 256, 8, kIndexed},
      {600, 300, 257, 8, kRgba},   {256, 256, 2, 8, kRgba},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height) + ", " +
                 std::to_string(row.colours) + " colours");
    const std::vector<std::uint8_t> rgba = few_colours(row.width, row.height, row.colours);
    const std::string png = encode_png_rgba(rgba.data(), row.width, row.height);
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(static_cast<std::uint8_t>(png[24]), row.bit_depth);
    EXPECT_EQ(static_cast<std::uint8_t>(png[25]), row.colour_type);
    const testing::RgbaImage decoded = testing::read_png_rgba(png);
    EXPECT_EQ(decoded.width, row.width);
    EXPECT_EQ(decoded.height, row.height);
    EXPECT_EQ(decoded.rgba, rgba);
  }
}

// With a request's CPU allowance the encoder charges what it spends, starts
// nothing once it is spent, and stops a large image between its pieces.
TEST(PngEncoder, ChargesTheRequestsCpuTimeAndStopsOnceItIsSpent) {
  using namespace std::chrono_literals;
  const std::vector<std::uint8_t> rgba = noise(1024, 1024);  // true colour: RGBA in pieces

  CpuAllowance plenty(100s);
  const std::string png = encode_png_rgba(rgba.data(), 1024, 1024, &plenty);
  EXPECT_EQ(testing::read_png_rgba(png).rgba, rgba);
  const auto whole_image = 100s - plenty.remaining();
  EXPECT_GT(whole_image, 0ns);

  CpuAllowance none(0ns);
  EXPECT_THROW(encode_png_rgba(rgba.data(), 1024, 1024, &none), CpuAllowanceSpent);
  EXPECT_EQ(none.remaining(), 0ns) << "nothing started, nothing charged";

  const auto little = whole_image / 10;
  CpuAllowance some(little);
  EXPECT_THROW(encode_png_rgba(rgba.data(), 1024, 1024, &some), CpuAllowanceSpent);
  EXPECT_TRUE(some.spent());
  EXPECT_LT(little - some.remaining(), whole_image / 2) << "the pieces still to come not started";
}

// The round trip above only proves every filter right if each one is chosen.
TEST(PngEncoder, IconArtUsesEveryRowFilter) {
  const std::vector<std::uint8_t> art = testing::sample_art_rgba(128, 128, 3);
  const std::vector<std::uint8_t> stream = filter_rgba_rows(art.data(), 128, 128);
  std::set<std::uint8_t> filters;
  for (std::size_t y = 0; y < 128; ++y) filters.insert(stream[y * (128 * 4 + 1)]);
  EXPECT_EQ(filters, (std::set<std::uint8_t>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace quillow::service
