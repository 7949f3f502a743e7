// What an upload holds images in, told by its first bytes, and the images it
// offers for decoding: an icon or cursor's directory, a program's icon and
// cursor groups, an animated cursor's frames, or a plain PNG or BMP file
// (favicons often are one, named .ico).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "source_entry.h"

namespace quillow::service {

enum class SourceKind { Icon, Cursor, Program, AnimatedCursor };

// "ico", "cur", "pe", "ani". Plain PNG and BMP files count as icons.
std::string_view source_kind_name(SourceKind kind);

// Read from the first bytes alone; anything unknown is an icon.
SourceKind source_kind(std::span<const std::uint8_t> file_bytes);

// Every image the file offers, in listing order; empty when it offers none.
std::vector<SourceEntry> read_image_source(std::span<const std::uint8_t> file_bytes);

}  // namespace quillow::service
