// The ICONDIR at the start of an ICO or CUR file and its entries. Only the
// fields the decoder may rely on are kept: where an entry's bytes lie, and the
// size claimed for it (used only when the image's own header gives none).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillow::service {

struct IconDirectoryEntry {
  std::uint32_t claimed_width = 0;  // directory byte, 0 read as 256
  std::uint32_t claimed_height = 0;
  std::uint32_t offset = 0;  // from the start of the file
  std::uint32_t length = 0;  // clamped to the end of the file
  bool in_bounds = false;    // offset lies past the directory and inside the file
};

// Every directory entry in order, or nothing when the bytes are not an icon
// or cursor (bad reserved/type field, no entries, more than the limit, or a
// directory that runs past the end of the file). Entries whose offset is out
// of bounds are kept with in_bounds false, so positions stay the indices.
std::optional<std::vector<IconDirectoryEntry>> read_icon_directory(
    std::span<const std::uint8_t> file_bytes);

}  // namespace quillow::service
