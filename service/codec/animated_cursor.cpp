#include "animated_cursor.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "little_endian.h"

namespace quillow::service {
namespace {

constexpr std::size_t kChunkHeaderBytes = 8;  // four-letter id, little-endian size
constexpr std::size_t kRiffHeaderBytes = 12;  // "RIFF", size, form type
constexpr std::size_t kListTypeBytes = 4;

bool has_id(std::span<const std::uint8_t> bytes, std::size_t at, const char (&id)[5]) {
  return std::memcmp(bytes.data() + at, id, 4) == 0;
}

struct Chunk {
  std::size_t data_at = 0;  // from the start of the file
  std::size_t data_bytes = 0;
  bool is(std::span<const std::uint8_t> file, const char (&id)[5]) const {
    return has_id(file, data_at - kChunkHeaderBytes, id);
  }
};

// The chunks between `begin` and `end`, in order. A chunk claiming more
// bytes than are left is cut to them: a cut file still shows its frames.
std::vector<Chunk> chunks_within(std::span<const std::uint8_t> file, std::size_t begin,
                                 std::size_t end) {
  std::vector<Chunk> chunks;
  std::size_t at = begin;
  while (end - at >= kChunkHeaderBytes) {
    const std::size_t data_at = at + kChunkHeaderBytes;
    const std::size_t data_bytes = std::min<std::size_t>(read_u32_le(file, at + 4), end - data_at);
    chunks.push_back({data_at, data_bytes});
    // Chunks start on even offsets: an odd size is followed by a pad byte.
    const std::size_t next = data_at + data_bytes + (data_bytes & 1);
    if (next >= end) break;
    at = next;
  }
  return chunks;
}

// The frames' chunks, in file order.
std::vector<Chunk> frames_of(std::span<const std::uint8_t> file, const std::vector<Chunk>& top) {
  std::vector<Chunk> frames;
  for (const Chunk& chunk : top) {
    if (!chunk.is(file, "LIST") || chunk.data_bytes < kListTypeBytes ||
        !has_id(file, chunk.data_at, "fram")) {
      continue;
    }
    const std::size_t list_end = chunk.data_at + chunk.data_bytes;
    for (const Chunk& frame : chunks_within(file, chunk.data_at + kListTypeBytes, list_end)) {
      if (frame.is(file, "icon")) frames.push_back(frame);
    }
  }
  return frames;
}

// The order frames are listed in: first appearances in "seq " (entries
// naming no frame ignored), then the frames it leaves out.
std::vector<std::size_t> frame_order(std::span<const std::uint8_t> file,
                                     const std::vector<Chunk>& top, std::size_t frame_count) {
  std::vector<std::size_t> order;
  std::vector<bool> listed(frame_count, false);
  for (const Chunk& chunk : top) {
    if (!chunk.is(file, "seq ")) continue;
    for (std::size_t at = 0; at + 4 <= chunk.data_bytes; at += 4) {
      const std::uint32_t frame = read_u32_le(file, chunk.data_at + at);
      if (frame < frame_count && !listed[frame]) {
        listed[frame] = true;
        order.push_back(frame);
      }
    }
    break;  // one sequence; a second is not the cursor's
  }
  for (std::size_t frame = 0; frame < frame_count; ++frame) {
    if (!listed[frame]) order.push_back(frame);
  }
  return order;
}

}  // namespace

bool looks_like_animated_cursor(std::span<const std::uint8_t> file_bytes) {
  return file_bytes.size() >= kRiffHeaderBytes && has_id(file_bytes, 0, "RIFF") &&
         has_id(file_bytes, 8, "ACON");
}

std::optional<std::vector<SourceEntry>> read_animated_cursor(
    std::span<const std::uint8_t> file_bytes, std::uint32_t max_images) {
  if (!looks_like_animated_cursor(file_bytes)) return std::nullopt;
  const std::size_t riff_end =
      kChunkHeaderBytes +
      std::min<std::size_t>(read_u32_le(file_bytes, 4), file_bytes.size() - kChunkHeaderBytes);
  const std::vector<Chunk> top = chunks_within(file_bytes, kRiffHeaderBytes, riff_end);
  const std::vector<Chunk> frames = frames_of(file_bytes, top);

  std::vector<SourceEntry> listed;
  for (const std::size_t frame : frame_order(file_bytes, top, frames.size())) {
    const Chunk& chunk = frames[frame];
    const std::optional<std::vector<IconDirectoryEntry>> directory =
        read_icon_directory(file_bytes.subspan(chunk.data_at, chunk.data_bytes));
    if (!directory) continue;
    const std::string caption = "frame " + std::to_string(frame + 1);
    for (IconDirectoryEntry claims : *directory) {
      if (listed.size() >= max_images) return listed;
      claims.offset += static_cast<std::uint32_t>(chunk.data_at);
      listed.push_back({claims, caption, {}});
    }
  }
  return listed;
}

}  // namespace quillow::service
