// The frames of an animated cursor (a RIFF "ACON" file): each frame is an
// ICO or CUR file of its own inside a "LIST fram" chunk.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "source_entry.h"

namespace quillow::service {

// True when the bytes begin as an animated cursor does: "RIFF", a size, "ACON".
bool looks_like_animated_cursor(std::span<const std::uint8_t> file_bytes);

// The images of every frame, frame by frame, each frame's images in its own
// directory order, with offsets into the whole file. With a "seq " chunk,
// frames come in the order they first appear there (a repeated frame once),
// then the frames it never names; without, in file order. A frame that is
// not an icon is left out alone. Display rates are not read. At most
// `max_images` (kMaxListedImages for an upload), the first in that order.
// Nothing when the bytes are not an animated cursor.
std::optional<std::vector<SourceEntry>> read_animated_cursor(
    std::span<const std::uint8_t> file_bytes, std::uint32_t max_images);

}  // namespace quillow::service
