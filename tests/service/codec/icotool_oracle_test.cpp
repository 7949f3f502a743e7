// icoutils' icotool as an independent oracle: on generated icons our decoder
// and `icotool -x` must give the same RGBA. Transparent pixels are compared by
// alpha only, since their colour is invisible. Skipped where icotool is missing.
// icotool also refuses an 8-bit image with an index past a short palette,
// which Windows (and we) draw opaque black; the exact cases cover that.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"
#include "support/ico_writer.h"
#include "support/png_fixture.h"
#include "support/sample_art.h"
#include "support/temp_dir.h"

namespace quillow::service {
namespace {

using testing::BitmapRecipe;
using testing::entry_for;
using testing::icon_file_bytes;
using testing::sample_art_bitmap;

bool have_icotool() { return std::system("command -v icotool >/dev/null 2>&1") == 0; }

// icotool's images of the file, by our index (icotool counts from 1).
std::map<std::uint32_t, testing::RgbaImage> icotool_images(const testing::TempDir& dir,
                                                           const std::string& file) {
  const std::filesystem::path icon = dir.write_file("in/icon.ico", file);
  const std::filesystem::path out = dir.path() / "out";
  std::filesystem::create_directories(out);
  const std::string command =
      "icotool -x -o '" + out.string() + "' '" + icon.string() + "' 2>/dev/null";
  std::map<std::uint32_t, testing::RgbaImage> images;
  if (std::system(command.c_str()) != 0) return images;
  const std::regex name(R"(icon_(\d+)_\d+x\d+x\d+\.png)");
  for (const auto& item : std::filesystem::directory_iterator(out)) {
    std::smatch match;
    const std::string file_name = item.path().filename().string();
    if (!std::regex_match(file_name, match, name)) continue;
    images[static_cast<std::uint32_t>(std::stoul(match[1])) - 1] =
        testing::read_png_rgba(testing::TempDir::read_file(item.path()));
  }
  return images;
}

enum class Compare { Rgba, ColourWhereWeAreOpaque };

// The first differing pixel as text, or empty when the images agree.
std::string first_difference(const std::vector<std::uint8_t>& ours,
                             const std::vector<std::uint8_t>& theirs, Compare compare) {
  if (ours.size() != theirs.size()) return "sizes differ";
  for (std::size_t i = 0; i < ours.size(); i += 4) {
    const bool both_clear = ours[i + 3] == 0 && theirs[i + 3] == 0;
    if (both_clear || std::equal(&ours[i], &ours[i] + 4, &theirs[i])) continue;
    if (compare == Compare::ColourWhereWeAreOpaque &&
        (ours[i + 3] == 0 || std::equal(&ours[i], &ours[i] + 3, &theirs[i]))) {
      continue;
    }
    char text[96];
    std::snprintf(text, sizeof text, "pixel %zu: ours %02x%02x%02x%02x, icotool %02x%02x%02x%02x",
                  i / 4, ours[i], ours[i + 1], ours[i + 2], ours[i + 3], theirs[i], theirs[i + 1],
                  theirs[i + 2], theirs[i + 3]);
    return text;
  }
  return "";
}

void expect_same_as_icotool(const std::string& file, Compare compare = Compare::Rgba) {
  testing::TempDir dir;
  const std::vector<IconImage> ours =
      decode_icon(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
  const std::map<std::uint32_t, testing::RgbaImage> theirs = icotool_images(dir, file);
  ASSERT_EQ(ours.size(), theirs.size());
  for (const IconImage& image : ours) {
    SCOPED_TRACE("image " + std::to_string(image.index));
    const auto other = theirs.find(image.index);
    ASSERT_NE(other, theirs.end());
    EXPECT_EQ(image.width, other->second.width);
    EXPECT_EQ(image.height, other->second.height);
    const std::vector<std::uint8_t> pixels =
        image.png_bytes.empty() ? image.rgba : testing::read_png_rgba(image.png_bytes).rgba;
    EXPECT_EQ(first_difference(pixels, other->second.rgba, compare), "");
  }
}

// Two places where icotool is no oracle: it extracts nothing from 16-bit
// images, and it misreads 24-bit rows when width * 3 needs 1 or 2 bytes of
// padding (widths 1, 2, 5, 6, 9, ...), drifting a byte per row. Our own exact
// cases cover both; here 16 bits are left out and the odd width is 23.
TEST(IcotoolOracle, SampleIconsOfEveryBitCountDecodeAlike) {
  if (!have_icotool()) GTEST_SKIP() << "icotool (icoutils) is not installed";
  const std::uint16_t bit_counts[] = {1, 4, 8, 24, 32};
  for (std::uint16_t bits : bit_counts) {
    SCOPED_TRACE(std::to_string(bits) + "-bit");
    std::vector<testing::IcoEntry> entries;
    for (std::uint32_t side : {16u, 23u, 48u})
      entries.push_back(entry_for(sample_art_bitmap(side, side, bits, side + bits)));
    expect_same_as_icotool(icon_file_bytes(entries));
  }
}

TEST(IcotoolOracle, MixedFileWithPngAndTopDownEntries) {
  if (!have_icotool()) GTEST_SKIP() << "icotool (icoutils) is not installed";
  const std::vector<std::uint8_t> art = testing::sample_art_rgba(32, 32, 5);
  testing::IcoEntry png_entry;
  png_entry.bytes = encode_png_rgba(art.data(), 32, 32);
  png_entry.width = png_entry.height = 32;
  BitmapRecipe top_down = sample_art_bitmap(24, 24, 8, 9);
  top_down.top_down = true;
  expect_same_as_icotool(icon_file_bytes(
      {entry_for(sample_art_bitmap(64, 64, 32, 4)), png_entry, entry_for(top_down)}));
}

// A 32-bit image whose alpha bytes are all zero: icotool keeps that alpha and
// the whole image turns invisible; Windows draws it opaque through its AND
// mask, and so do we. The colours still agree.
TEST(IcotoolOracle, AllZeroAlphaFollowsWindowsNotIcotool) {
  if (!have_icotool()) GTEST_SKIP() << "icotool (icoutils) is not installed";
  BitmapRecipe zero_alpha = sample_art_bitmap(32, 32, 24, 6);
  zero_alpha.bit_count = 32;  // the 24-bit picture's 0x00RRGGBB values: alpha bytes all zero
  expect_same_as_icotool(icon_file_bytes({entry_for(zero_alpha)}), Compare::ColourWhereWeAreOpaque);
}

}  // namespace
}  // namespace quillow::service
