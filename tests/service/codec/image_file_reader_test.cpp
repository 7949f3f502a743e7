// Reading the icon maker's pictures: each kind to the same RGBA, and bytes
// that are no picture, or too large a one, refused before decoding.
#include "service/codec/image_file_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/codec/png_encoder.h"
#include "support/picture_files.h"

namespace quillow::service {
namespace {

// The span only points into `text`, so the string must outlive it; a temporary passed straight
// into a call lasts until that full expression ends.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Red grows with x, green with y, and alpha falls from 255, so swapped axes or lost alpha show up.
// At 24 x 16 the last pixel is (184, 120, 100, 232); x * 8 would wrap from x = 32.
std::vector<std::uint8_t> gradient_rgba(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgba;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                               100, static_cast<std::uint8_t>(255 - x)});
    }
  }
  return rgba;
}

TEST(ImageFileReader, ReadsPngJpegAndWebP) {
  const std::vector<std::uint8_t> rgba = gradient_rgba(24, 16);
  // JPEG has no alpha channel, so its fixture gets the same colours as three bytes a pixel.
  std::vector<std::uint8_t> opaque_rgb;
  for (std::size_t i = 0; i < rgba.size(); i += 4)
    opaque_rgb.insert(opaque_rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});

  for (const auto& [name, file] : {std::pair{"png", encode_png_rgba(rgba.data(), 24, 16)},
                                   std::pair{"webp", testing::webp_file(24, 16, rgba)}}) {
    ImageFileResult read = read_image_file(bytes_of(file));
    ASSERT_TRUE(std::holds_alternative<RgbaImage>(read)) << name;
    const RgbaImage& image = std::get<RgbaImage>(read);
    EXPECT_EQ(image.width, 24u) << name;
    EXPECT_EQ(image.height, 16u) << name;
    EXPECT_EQ(image.rgba, rgba) << name << ": lossless, alpha kept";
  }
  ImageFileResult jpeg = read_image_file(bytes_of(testing::jpeg_file(24, 16, opaque_rgb, 100)));
  ASSERT_TRUE(std::holds_alternative<RgbaImage>(jpeg));
  const RgbaImage& image = std::get<RgbaImage>(jpeg);
  // The loop below indexes both buffers by the same i, so a size mismatch has to end the test
  // here.
  ASSERT_EQ(image.rgba.size(), rgba.size());
  // JPEG loses a little even at quality 100, hence a tolerance for colour but an exact 255 for
  // alpha.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_NEAR(image.rgba[i], rgba[i], 12) << i;
    EXPECT_EQ(image.rgba[i + 3], 255) << "JPEG is opaque";
  }
}

// A JPEG that declares `width` x `height`: the frame header's fields patched,
// which carry no checksum.
std::string jpeg_declaring(std::uint16_t width, std::uint16_t height) {
  std::string file = testing::jpeg_file(8, 8, std::vector<std::uint8_t>(8 * 8 * 3, 128));
  // The search starts past the two-byte start marker. From the frame marker, two marker bytes, two
  // length bytes and one precision byte put the height at offset 5 and the width at 7.
  const std::size_t frame = file.find("\xFF\xC0", 2);
  // Both fields are big-endian: 2100 is stored as 08 34.
  file[frame + 5] = static_cast<char>(height >> 8), file[frame + 6] = static_cast<char>(height);
  file[frame + 7] = static_cast<char>(width >> 8), file[frame + 8] = static_cast<char>(width);
  return file;
}

TEST(ImageFileReader, RefusesWhatIsNoPictureOrTooLargeBeforeDecoding) {
  const std::string png = encode_png_rgba(gradient_rgba(4, 4).data(), 4, 4);
  // Strings holding zero bytes are given explicit lengths, or they would end at the first one.
  // Twenty bytes of PNG keep the signature but stop before the height, so the kind is recognised
  // and the error is Unreadable, not NotAnImage.
  const struct {
    const char* name;
    std::string bytes;
    ImageFileError expected;
  } cases[] = {
      {"text", "plain text, no picture", ImageFileError::NotAnImage},
      {"empty", "", ImageFileError::NotAnImage},
      {"an icon", std::string("\0\0\1\0\1\0", 6) + std::string(40, '\0'),
       ImageFileError::NotAnImage},
      {"truncated PNG", png.substr(0, 20), ImageFileError::Unreadable},
      {"broken WebP", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), ImageFileError::Unreadable},
      {"a side over the bound", jpeg_declaring(kMaxSourceSide + 1, 1), ImageFileError::TooLarge},
      {"too many pixels", jpeg_declaring(2100, 2100), ImageFileError::TooLarge},
  };
  for (const auto& c : cases) {
    ImageFileResult read = read_image_file(bytes_of(c.bytes));
    // Stops at the first wrong case, since std::get would throw on a result holding an image.
    ASSERT_TRUE(std::holds_alternative<ImageFileError>(read)) << c.name;
    EXPECT_EQ(std::get<ImageFileError>(read), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quillow::service
