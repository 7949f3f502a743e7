#include "support/icon_corpus.h"

#include <vector>

#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"
#include "support/ico_writer.h"
#include "support/sample_art.h"

namespace quillow::bench {
namespace {

struct EntryPlan {
  std::uint32_t side;
  std::uint16_t bit_count;
  unsigned percent;  // how many icons of a hundred hold it
};

// About 5.5 images per icon: the small sizes in several bit counts, some
// middle sizes, and a 256 px image in most icons.
constexpr EntryPlan kPlan[] = {
    {16, 32, 100}, {32, 32, 100}, {48, 32, 100}, {16, 8, 42},  {32, 8, 42},
    {16, 4, 30},   {32, 4, 10},   {24, 32, 20},  {64, 32, 30}, {128, 32, 20},
};
constexpr unsigned kLargePercent = 60;       // icons with a 256 px image
constexpr unsigned kLargeAsPngPercent = 70;  // of those, stored as PNG

// A fixed spread over the icons: entry `salt` is in `percent` of them.
bool holds(std::uint32_t index, std::uint32_t salt, unsigned percent) {
  std::uint32_t mixed = (index + 1) * 2654435761u ^ (salt + 1) * 40503u;
  mixed ^= mixed >> 15;
  mixed *= 2246822519u;
  mixed ^= mixed >> 13;
  return mixed % 100 < percent;
}

// The 256 px PNG entry of a corpus icon.
testing::IcoEntry large_png_entry(std::uint32_t index) {
  std::vector<std::uint8_t> rgba = testing::sample_art_rgba(256, 256, index);
  testing::IcoEntry entry;
  // One fixed writer, so the corpus stays the same when encode_png_rgba changes.
  entry.bytes = service::encode_png_rgba_at_level(rgba.data(), 256, 256, 7);
  return entry;
}

struct Bitmap {
  std::uint32_t side;
  std::uint16_t bit_count;
};

}  // namespace

CorpusIcon corpus_icon(std::uint32_t index) {
  CorpusIcon icon;
  std::vector<testing::IcoEntry> entries;
  std::uint32_t salt = 0;
  for (const EntryPlan& plan : kPlan) {
    if (!holds(index, salt++, plan.percent)) continue;
    entries.push_back(testing::entry_for(
        testing::sample_art_bitmap(plan.side, plan.side, plan.bit_count, index)));
  }
  if (holds(index, salt++, kLargePercent)) {
    if (holds(index, salt++, kLargeAsPngPercent)) {
      entries.push_back(large_png_entry(index));
      ++icon.png_entries;
    } else {
      entries.push_back(testing::entry_for(testing::sample_art_bitmap(256, 256, 32, index)));
    }
  }
  icon.image_count = static_cast<std::uint32_t>(entries.size());
  icon.bytes = testing::icon_file_bytes(entries);
  return icon;
}

CorpusIcon light_corpus_icon(std::uint32_t index) {
  // Kinds interleaved in a cycle of 20, so every batch holds the whole mix:
  // 7 Vista icons, 5 of six bitmaps, 4 mixed, 3 small, 1 favicon.
  constexpr std::uint32_t kCycle = 20;
  const std::uint32_t place = index % kCycle;
  std::vector<Bitmap> bitmaps;
  bool vista = false;
  if (place < 7) {
    vista = true;
    bitmaps = {{16, 32}, {32, 32}, {48, 32}, {128, 32}};
    // Three Vista icons in four also hold 64 px: 2,706 images in 500 icons.
    if ((index / kCycle * 7 + place) % 4 != 0) bitmaps.push_back({64, 32});
  } else if (place < 12) {
    bitmaps = {{16, 32}, {24, 32}, {32, 32}, {48, 32}, {64, 32}, {128, 32}};
  } else if (place < 16) {
    bitmaps = {{16, 8}, {32, 8}, {48, 8}, {16, 32}, {32, 32}, {48, 32}};
  } else if (place < 19) {
    bitmaps = {{16, 4}, {32, 4}, {16, 8}, {32, 8}};
  } else {
    bitmaps = {{16, 32}, {32, 32}};
  }
  CorpusIcon icon;
  std::vector<testing::IcoEntry> entries;
  for (const Bitmap& bitmap : bitmaps) {
    entries.push_back(testing::entry_for(
        testing::sample_art_bitmap(bitmap.side, bitmap.side, bitmap.bit_count, index)));
  }
  if (vista) {
    entries.push_back(large_png_entry(index));
    ++icon.png_entries;
  }
  icon.image_count = static_cast<std::uint32_t>(entries.size());
  icon.bytes = testing::icon_file_bytes(entries);
  return icon;
}

}  // namespace quillow::bench
