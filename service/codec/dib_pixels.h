// Turns an icon's bitmap (colour plane and AND mask) into RGBA8 pixels, with
// the rules Windows applies when it draws an icon.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "dib_layout.h"

namespace quillow::service {

// width * height * 4 bytes, rows top to bottom. The layout must come from
// read_dib_layout on the same bytes. Nothing is read outside the layout;
// channel masks that are not contiguous give an empty result.
std::vector<std::uint8_t> decode_dib_pixels(std::span<const std::uint8_t> entry_bytes,
                                            const DibLayout& layout);

}  // namespace quillow::service
