// Deterministic icon-like pictures for the sample icons and the benchmark
// corpus: a shaded, anti-aliased shape with a soft shadow and a glyph on a
// transparent background, so compression sees what real icons hold.
#pragma once

#include <cstdint>
#include <vector>

#include "support/ico_writer.h"

namespace quillow::testing {

// width * height * 4 bytes of RGBA8, rows top to bottom. The same seed gives
// the same design (colours, shape, glyph) at every size.
std::vector<std::uint8_t> sample_art_rgba(std::uint32_t width, std::uint32_t height,
                                          std::uint32_t seed);

// The picture as a bitmap entry of the given bit count: 32 keeps the alpha;
// 24 and below are opaque with an AND mask, and 1, 4 and 8 bits map the
// colours to a fixed palette (black and white, the 16 VGA colours, a
// 6x6x6 cube with greys).
BitmapRecipe sample_art_bitmap(std::uint32_t width, std::uint32_t height, std::uint16_t bit_count,
                               std::uint32_t seed);

}  // namespace quillow::testing
