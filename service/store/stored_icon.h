// The uploaded file as the Redis store keeps it for the other instances,
// which encode from it the images whose PNGs are not in Redis yet. It goes
// compressed with LZ4 (Debian's liblz4): an icon is mostly uncompressed
// bitmaps, and it was most of what a conversion sends to Redis, over the
// network, and of what a job holds there until its PNGs are in. LZ4 costs a
// few hundredths of the CPU time a conversion takes, where deflate at its
// fastest level took a tenth.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillow::service {

// A marker, the file's size and the compressed bytes; the file whole (as it
// was kept before) when compressing would not make it smaller.
std::string pack_stored_icon(std::string_view file);

// The file again. Nothing when the value is damaged or would unpack to more
// than `largest` bytes.
std::optional<std::string> unpack_stored_icon(std::string_view stored, std::size_t largest);

}  // namespace quillow::service
