// Decoding of the files icons come in (ICO and CUR, programs and libraries,
// animated cursors, plain PNG and BMP; image_source.h): a pure function from
// the file's bytes to the images it holds. Nothing here touches the network
// or the file system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "service/codec/cpu_deadline.h"

namespace quillow::service {

struct IconImage {
  std::uint32_t index = 0;  // position of the entry in the file's listing
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bit_depth = 0;  // as the service reports it
  std::string group;            // the resource group or frame it belongs to; may be empty
  // Index of the first image decoded from the same entry bytes (its own index
  // when it is the first). Such images are equal and decoded once: a later
  // one holds no png_bytes or rgba of its own, the first one's serve it.
  std::uint32_t same_bytes_as = 0;
  // PNG entries: the entry's own bytes through the end of the PNG stream,
  // served unchanged.
  std::string png_bytes;
  // Bitmap entries: width * height * 4 bytes of RGBA8, rows top to bottom,
  // still to be encoded as PNG (encode_png_rgba in png_encoder.h).
  std::vector<std::uint8_t> rgba;
};

// Every readable image of the file, in listing order. An entry that cannot
// be decoded is left out; a file that is not an icon gives an empty list.
// The work is bounded by the limits in decode_limits.h: entries past the
// file's pixel budget or its CPU-time deadline are left out too.
std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes);
// The same within `deadline`, which several files may share (one form post
// of many): once it has passed, the entries left are left out.
std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes, CpuDeadline& deadline);
// The same in two steps, so that work on the bitmaps can start while the PNG
// entries, the costly part of most icons, are still being checked: the
// bitmap images go to `bitmaps_decoded` first (in listing order; it may take
// them), then the PNG entries' images are returned (in listing order). The
// deadline drops the entries left of the step it passes in.
using BitmapsDecoded = std::function<void(std::vector<IconImage>& bitmaps)>;
std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes, CpuDeadline& deadline,
                                   const BitmapsDecoded& bitmaps_decoded);

// The most memory decode_icon holds for this file, its result included, read
// from the directory and the entry headers alone (cheap: nothing is decoded).
std::size_t decode_memory_bound(std::span<const std::uint8_t> file_bytes);

}  // namespace quillow::service
