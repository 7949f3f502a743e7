// The sample icons in examples/ (what a new user converts first): every entry
// of every file decodes, and together they show each kind of image.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "service/codec/icon_decoder.h"
#include "support/temp_dir.h"

namespace quillow::service {
namespace {

// Walks the sample directory, decodes each .ico and .cur file and compares the number of images
// with the count the file's own directory claims. Bit depths, PNG entries and cursors are gathered
// across the loop and checked after it, since one sample need not show every kind.
const std::filesystem::path kExamples =
    std::filesystem::path(__FILE__).parent_path() / "../../../examples";

// The count is little-endian at bytes 4 and 5, so 05 00 reads as 5; a file too short for the
// 6-byte header counts as 0.
std::uint16_t directory_count(const std::string& file) {
  return file.size() < 6 ? 0
                         : static_cast<std::uint16_t>(static_cast<std::uint8_t>(file[4]) |
                                                      static_cast<std::uint8_t>(file[5]) << 8);
}

TEST(Examples, EveryEntryDecodesAndTheSetShowsEachKind) {
  std::set<std::uint32_t> bit_depths;
  bool png_entry = false, cursor = false;
  std::size_t files = 0;
  for (const auto& item : std::filesystem::directory_iterator(kExamples)) {
    const std::string extension = item.path().extension().string();
    if (extension != ".ico" && extension != ".cur") continue;
    SCOPED_TRACE(item.path().filename().string());
    ++files;
    const std::string file = testing::TempDir::read_file(item.path());
    const std::vector<IconImage> images =
        decode_icon(std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    // Entries that fail are left out of the result, so equal counts mean none was dropped.
    EXPECT_EQ(images.size(), directory_count(file));
    EXPECT_LE(file.size(), 16u * 1024);  // samples stay small
    cursor = cursor || file[2] == 2;
    for (const IconImage& image : images) {
      bit_depths.insert(image.bit_depth);
      png_entry = png_entry || !image.png_bytes.empty();
    }
  }
  // Without a minimum, a directory with no samples would pass the loop unchecked.
  EXPECT_GE(files, 4u);
  EXPECT_TRUE(png_entry);
  EXPECT_TRUE(cursor);
  for (std::uint32_t depth : {1u, 4u, 8u, 32u})
    EXPECT_TRUE(bit_depths.count(depth)) << depth << "-bit";
}

}  // namespace
}  // namespace quillow::service
