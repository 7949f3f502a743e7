// One image a file offers for decoding, wherever it came from: an icon's
// directory, a program's icon and cursor groups, or an animated cursor's
// frames. Every reader turns its file into these, so an image decodes the
// same whatever holds it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "icon_directory.h"

namespace quillow::service {

struct SourceEntry {
  // Where the image's bytes lie in the whole file, and the size claimed for it.
  IconDirectoryEntry claims;
  // What the image belongs to, for people: "icon MAINICON", "cursor 2",
  // "frame 3". Empty for the images of a plain icon. Never holds a quote
  // mark, a backslash or a control character.
  std::string group;
  // Set for a BMP file's bitmap, which has one plane and no AND mask: where
  // its pixels start, from the start of the entry (0: after the colour table).
  std::optional<std::uint32_t> bitmap_file_pixels_at;
};

}  // namespace quillow::service
