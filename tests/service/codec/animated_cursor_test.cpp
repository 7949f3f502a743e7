// read_animated_cursor on cursors written in code: frame order with and
// without a sequence, multi-image frames, broken and cut frames.
#include "service/codec/animated_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/animated_cursor_writer.h"
#include "support/ico_writer.h"
#include "support/sample_art.h"

namespace quillow::service {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& file) {
  return {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
}

// A cursor frame of `images` entries, sides 16, 24, ... so each is told apart.
std::string frame(std::uint32_t images, std::uint32_t seed) {
  std::vector<testing::IcoEntry> entries;
  for (std::uint32_t i = 0; i < images; ++i)
    entries.push_back(testing::entry_for(testing::sample_art_bitmap(16 + 8 * i, 16, 32, seed)));
  return testing::icon_file_bytes(entries, testing::IcoType::Cursor);
}

// Each listed image as "<caption>/<claimed width>".
std::vector<std::string> listing(const std::string& file, std::uint32_t max_images = 1024) {
  const auto entries = read_animated_cursor(bytes_of(file), max_images);
  std::vector<std::string> listed;
  for (const SourceEntry& entry : entries.value_or(std::vector<SourceEntry>{}))
    listed.push_back(entry.group + "/" + std::to_string(entry.claims.claimed_width));
  return listed;
}

TEST(AnimatedCursor, FramesInFileOrderEachInItsOwnDirectoryOrder) {
  const std::string file = testing::animated_cursor_bytes({{frame(1, 1), frame(2, 2)}, {}});
  EXPECT_EQ(listing(file), (std::vector<std::string>{"frame 1/16", "frame 2/16", "frame 2/24"}));
  // The image's offset is into the whole file: its bytes are the frame's entry.
  const auto entries = read_animated_cursor(bytes_of(file), 1024);
  const std::string first = frame(1, 1);
  EXPECT_EQ(file.substr(entries->front().claims.offset, entries->front().claims.length),
            first.substr(22));
}

TEST(AnimatedCursor, SequenceOrdersByFirstAppearanceAndKeepsFramesItLeavesOut) {
  const std::string file = testing::animated_cursor_bytes(
      {{frame(1, 1), frame(1, 2), frame(1, 3), frame(1, 4)}, {{2, 0, 2, 9, 0, 1}}});
  EXPECT_EQ(listing(file),
            (std::vector<std::string>{"frame 3/16", "frame 1/16", "frame 2/16", "frame 4/16"}));
}

TEST(AnimatedCursor, BrokenOrCutFramesAreLeftOutAlone) {
  std::string file =
      testing::animated_cursor_bytes({{frame(1, 1), "not an icon at all", frame(2, 3)}, {}});
  EXPECT_EQ(listing(file), (std::vector<std::string>{"frame 1/16", "frame 3/16", "frame 3/24"}));
  EXPECT_EQ(listing(file, 2), (std::vector<std::string>{"frame 1/16", "frame 3/16"}));
  // Cut inside the last frame's directory: the frames before it remain.
  file.resize(file.size() - frame(2, 3).size() + 10);
  EXPECT_EQ(listing(file), (std::vector<std::string>{"frame 1/16"}));
}

TEST(AnimatedCursor, OtherRiffFormsAreNotAnimatedCursors) {
  std::string file = testing::animated_cursor_bytes({{frame(1, 1)}, {}});
  file.replace(8, 4, "WAVE");
  EXPECT_FALSE(read_animated_cursor(bytes_of(file), 1024));
}

}  // namespace
}  // namespace quillow::service
