// Making an icon from pictures: for each size asked, the picture closest in
// size at or above it (the largest when none is that big), scaled to it and
// written as one entry of the .ico.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "service/codec/cpu_deadline.h"
#include "service/codec/rgba_image.h"

namespace quillow::service {

// The sizes an icon may be asked for, as the page offers them.
inline constexpr std::uint32_t kIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 96, 128, 256};

bool is_icon_size(std::uint32_t side);

// The index into `sources` of the picture used for `side`: the one whose
// longer side is the smallest at or above it, else the largest one. An
// earlier picture wins a tie. `sources` is not empty.
std::size_t source_for(std::span<const RgbaImage> sources, std::uint32_t side);

// The .ico with one entry per size of `sizes` (each from kIconSizes, each
// once), smallest first; nothing once `deadline` (when given) has passed
// between two entries.
std::optional<std::string> make_icon(std::span<const RgbaImage> sources,
                                     std::span<const std::uint32_t> sizes,
                                     CpuDeadline* deadline = nullptr);

}  // namespace quillow::service
