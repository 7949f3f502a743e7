/*
 * Builds an icon by choosing a source picture for each size, scaling it to a square and handing
 * the squares to the writer in ascending order. The choice is made afresh for each size, so one
 * picture may serve several.
 */
#include "service/codec/icon_maker.h"

#include <algorithm>
#include <vector>

#include "service/codec/ico_writer.h"
#include "service/codec/image_scaler.h"

namespace quillow::service {

bool is_icon_size(std::uint32_t side) {
  return std::find(std::begin(kIconSizes), std::end(kIconSizes), side) != std::end(kIconSizes);
}

std::size_t source_for(std::span<const RgbaImage> sources, std::uint32_t side) {
  auto longer = [&](std::size_t i) { return std::max(sources[i].width, sources[i].height); };
  std::size_t best = 0;
  for (std::size_t i = 1; i < sources.size(); ++i) {
    const bool best_fits = longer(best) >= side;
    const bool fits = longer(i) >= side;
    // With longer sides 16, 48 and 256 and a side of 32, 48 replaces 16 and 256 doesn't replace
    // 48. Strict comparisons keep the earlier picture on a tie.
    if (fits && (!best_fits || longer(i) < longer(best))) best = i;
    if (!fits && !best_fits && longer(i) > longer(best)) best = i;
  }
  return best;
}

std::optional<std::string> make_icon(std::span<const RgbaImage> sources,
                                     std::span<const std::uint32_t> sizes, CpuDeadline* deadline) {
  std::vector<std::uint32_t> ordered(sizes.begin(), sizes.end());
  std::sort(ordered.begin(), ordered.end());
  std::vector<RgbaImage> entries;
  entries.reserve(ordered.size());
  for (std::uint32_t side : ordered) {
    // Checked before each scaling; one already begun runs to its end.
    if (deadline != nullptr && deadline->passed()) return std::nullopt;
    entries.push_back(scale_to_square(sources[source_for(sources, side)], side));
  }
  return write_ico(entries);
}

}  // namespace quillow::service
