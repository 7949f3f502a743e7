// decode_icon on the files other than icons that hold icons: programs and
// libraries built with mingw-w64 from the sample icons, animated cursors and
// programs written in code, and plain PNG and BMP files. Each image must
// decode exactly as the same entry does in an icon file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "service/codec/icon_decoder.h"
#include "service/codec/image_source.h"
#include "support/animated_cursor_writer.h"
#include "support/ico_writer.h"
#include "support/png_fixture.h"
#include "support/program_writer.h"
#include "support/sample_art.h"
#include "support/temp_dir.h"

// The fixtures name only the fields that matter and leave the rest at their
// defaults on purpose; GCC 12 warns about every designated initializer that does.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quillow::service {
namespace {

const std::filesystem::path kExamples =
    std::filesystem::path(__FILE__).parent_path() / "../../../examples";

std::span<const std::uint8_t> bytes_of(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

std::vector<IconImage> decode(const std::string& file) { return decode_icon(bytes_of(file)); }

std::string example(const std::string& name) {
  return testing::TempDir::read_file(kExamples / name);
}

// The images of these icon files one after another, each under `group`.
std::vector<IconImage> decoded_in_turn(
    const std::vector<std::pair<std::string, std::string>>& files_and_groups) {
  std::vector<IconImage> images;
  for (const auto& [file, group] : files_and_groups) {
    for (IconImage& image : decode(file)) {
      image.group = group;
      images.push_back(std::move(image));
    }
  }
  return images;
}

void expect_same_images(const std::vector<IconImage>& actual,
                        const std::vector<IconImage>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].index, i);
    EXPECT_EQ(actual[i].group, expected[i].group);
    EXPECT_EQ(actual[i].width, expected[i].width);
    EXPECT_EQ(actual[i].height, expected[i].height);
    EXPECT_EQ(actual[i].bit_depth, expected[i].bit_depth);
    EXPECT_EQ(actual[i].png_bytes, expected[i].png_bytes);
    EXPECT_EQ(actual[i].rgba, expected[i].rgba);
  }
}

// examples/programs/sample-icons.rc: what each build must list, in order.
std::vector<IconImage> sample_program_images() {
  return decoded_in_turn({{example("alpha-sizes.ico"), "icon ALPHA"},
                          {example("monochrome.ico"), "icon ZETA"},
                          {example("monochrome.ico"), "icon 3 (language 1031)"},
                          {example("palette.ico"), "icon 3 (language 1033)"},
                          {example("png-entry.ico"), "icon 7"},
                          {example("pointer.cur"), "cursor POINTER"}});
}

TEST(ImageSources, ProgramsBuiltWithMingwListTheirGroupsAsWindowsDoes) {
  for (const char* program : {"programs/sample-icons-32.dll", "programs/sample-icons-64.exe"}) {
    SCOPED_TRACE(program);
    const std::string file = example(program);
    EXPECT_EQ(source_kind(bytes_of(file)), SourceKind::Program);
    expect_same_images(decode(file), sample_program_images());
  }
}

TEST(ImageSources, AnimatedCursorFramesDecodeAsTheirCursorsInSequenceOrder) {
  const std::string pointer = example("pointer.cur");
  const std::string icon = example("png-entry.ico");
  const std::string file =
      testing::animated_cursor_bytes({{pointer, "broken frame", icon}, {{2, 1, 0, 2}}});
  EXPECT_EQ(source_kind(bytes_of(file)), SourceKind::AnimatedCursor);
  expect_same_images(decode(file), decoded_in_turn({{icon, "frame 3"}, {pointer, "frame 1"}}));
}

TEST(ImageSources, ProgramImagesPastTheFilePixelBudgetAreLeftOut) {
  // 300 groups naming one 256 x 256 bitmap: 19.7 M pixels declared, each
  // group charged, the bitmap decoded once (so no deadline comes into it).
  const std::string big =
      testing::icon_file_bytes({testing::entry_for(testing::sample_art_bitmap(256, 256, 32, 1))});
  std::vector<testing::ProgramResource> resources = testing::group_resources(big, false, u"", 1, 1);
  for (std::uint32_t id = 2; id <= 300; ++id) {
    testing::ProgramResource group = resources.back();
    group.id = id;
    resources.push_back(std::move(group));
  }
  const std::vector<IconImage> images = decode(testing::program_file(resources).bytes);
  EXPECT_EQ(images.size(), 256u);
  EXPECT_EQ(images.back().group, "icon 256");
}

std::string bitmap_file(const testing::BitmapRecipe& recipe, std::size_t gap) {
  testing::BitmapRecipe plain = recipe;
  plain.header_height = static_cast<std::int32_t>(recipe.height);
  plain.mask_rows = testing::MaskRows::Missing;
  std::string dib = testing::bitmap_entry_bytes(plain);
  const std::size_t table_end = 40 + 4 * recipe.palette.size();
  dib.insert(table_end, gap, '\x55');
  std::string header = "BM" + std::string(12, '\0');
  testing::store_u32(header, 2, static_cast<std::uint32_t>(14 + dib.size()));
  testing::store_u32(header, 10, static_cast<std::uint32_t>(14 + table_end + gap));
  return header + dib;
}

TEST(ImageSources, PlainPngAndBmpFilesAreOneImage) {
  const testing::BitmapRecipe recipe{.width = 2,
                                     .height = 2,
                                     .bit_count = 8,
                                     .pixels = {0, 1, 1, 0},
                                     .palette = {0xFF0000, 0x0000FF},
                                     .colours_used = 2};
  const std::vector<std::uint8_t> red_blue = {0xFF, 0, 0,    0xFF, 0,    0, 0xFF, 0xFF,
                                              0,    0, 0xFF, 0xFF, 0xFF, 0, 0,    0xFF};
  for (const std::size_t gap : {0, 6}) {
    SCOPED_TRACE(gap);
    const std::vector<IconImage> images = decode(bitmap_file(recipe, gap));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].bit_depth, 8u);
    EXPECT_EQ(images[0].rgba, red_blue);
  }
  const std::string png = testing::png_file(2, 2, PNG_FORMAT_RGBA, red_blue);
  const std::vector<IconImage> images = decode(png);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].png_bytes, png);
  EXPECT_TRUE(images[0].group.empty());
}

}  // namespace
}  // namespace quillow::service
