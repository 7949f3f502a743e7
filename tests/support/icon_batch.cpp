/*
 * Fills the batch by arithmetic on the icon's index alone, so the same count gives the same files
 * on each call.
 */
#include "support/icon_batch.h"

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "support/ico_writer.h"
#include "support/sample_art.h"

namespace quillow::testing {

IconBatch make_icon_batch(int icons) {
  constexpr std::uint32_t kSides[] = {16, 24, 32, 48, 64, 128};
  constexpr std::uint16_t kBitCounts[] = {4, 8, 24, 32};
  IconBatch batch;
  for (int i = 0; i < icons; ++i) {
    std::vector<IcoEntry> entries;
    const int images = 1 + i % 3;
    for (int j = 0; j < images; ++j) {
      // For i = 7 there are two images: 24 px at 24 bits, then 48 px at 32 bits.
      const std::uint32_t side = kSides[(i + 2 * j) % std::size(kSides)];
      const std::uint16_t bits = kBitCounts[(i / 3 + j) % std::size(kBitCounts)];
      entries.push_back(
          entry_for(sample_art_bitmap(side, side, bits, static_cast<std::uint32_t>(i))));
    }
    if (i % 10 == 0) {
      IcoEntry copy = entries.front();
      copy.same_bytes_as = 0;
      entries.push_back(copy);
    }
    char name[32];
    // The padding is a minimum: 1000 gives icon_1000.ico, so names stay distinct and no map entry
    // is overwritten.
    std::snprintf(name, sizeof name, "icon_%03d.ico", i);
    batch.icons[name] = icon_file_bytes(entries);
    batch.images += entries.size();
  }
  return batch;
}

}  // namespace quillow::testing
