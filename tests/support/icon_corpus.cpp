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
      std::vector<std::uint8_t> rgba = testing::sample_art_rgba(256, 256, index);
      testing::IcoEntry entry;
      // One fixed writer, so the corpus stays the same when encode_png_rgba changes.
      entry.bytes = service::encode_png_rgba_at_level(rgba.data(), 256, 256, 7);
      entries.push_back(entry);
      ++icon.png_entries;
    } else {
      entries.push_back(testing::entry_for(testing::sample_art_bitmap(256, 256, 32, index)));
    }
  }
  icon.image_count = static_cast<std::uint32_t>(entries.size());
  icon.bytes = testing::icon_file_bytes(entries);
  return icon;
}

}  // namespace quillow::bench
