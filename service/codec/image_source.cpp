/*
 * Finds where the images in an upload lie, without decoding them. source_kind sorts the bytes into
 * a kind, and read_image_source passes programs and animated cursors to their own readers. What
 * remains is tried as a PNG, then as a BMP, and last as an icon directory. A container that can't
 * be read gives an empty list, not an error.
 */
#include "image_source.h"

#include <optional>

#include "animated_cursor.h"
#include "decode_limits.h"
#include "icon_directory.h"
#include "little_endian.h"
#include "png_entry.h"
#include "program_resources.h"

namespace quillow::service {
namespace {

constexpr std::size_t kBitmapFileHeaderBytes = 14;  // "BM", size, reserved, pixel offset
constexpr std::size_t kPixelOffsetAt = 10;

bool is_bitmap_file(std::span<const std::uint8_t> file_bytes) {
  // The size test comes first and also covers the four-byte pixel offset at bytes 10 to 13. Being
  // strict, it leaves at least one byte after the file header.
  return file_bytes.size() > kBitmapFileHeaderBytes && file_bytes[0] == 'B' && file_bytes[1] == 'M';
}

std::vector<SourceEntry> directory_entries(std::span<const std::uint8_t> file_bytes) {
  std::vector<SourceEntry> entries;
  const std::optional<std::vector<IconDirectoryEntry>> directory = read_icon_directory(file_bytes);
  if (!directory) return entries;
  entries.reserve(directory->size());
  for (const IconDirectoryEntry& claims : *directory) entries.push_back({claims, {}, {}});
  return entries;
}

// The whole file as one entry: it carries its own size.
SourceEntry whole_file(std::span<const std::uint8_t> file_bytes, std::size_t from) {
  SourceEntry entry;
  // The casts lose nothing, because read_image_source has already turned away files whose size
  // doesn't fit in 32 bits.
  entry.claims.offset = static_cast<std::uint32_t>(from);
  entry.claims.length = static_cast<std::uint32_t>(file_bytes.size() - from);
  entry.claims.in_bounds = true;
  return entry;
}

}  // namespace

std::string_view source_kind_name(SourceKind kind) {
  switch (kind) {
    case SourceKind::Cursor:
      return "cur";
    case SourceKind::Program:
      return "pe";
    case SourceKind::AnimatedCursor:
      return "ani";
    case SourceKind::Icon:
      break;
  }
  return "ico";
}

SourceKind source_kind(std::span<const std::uint8_t> file_bytes) {
  if (looks_like_program(file_bytes)) return SourceKind::Program;
  if (looks_like_animated_cursor(file_bytes)) return SourceKind::AnimatedCursor;
  // Reserved field 0 and type 2 mark a cursor; the size test keeps both reads inside the file.
  if (file_bytes.size() >= 4 && read_u16_le(file_bytes, 0) == 0 && read_u16_le(file_bytes, 2) == 2)
    return SourceKind::Cursor;
  return SourceKind::Icon;
}

std::vector<SourceEntry> read_image_source(std::span<const std::uint8_t> file_bytes) {
  if (file_bytes.size() > UINT32_MAX) return {};  // offsets are 32-bit
  switch (source_kind(file_bytes)) {
    case SourceKind::Program:
      return read_program_resources(file_bytes).value_or(std::vector<SourceEntry>{});
    case SourceKind::AnimatedCursor:
      return read_animated_cursor(file_bytes, kMaxListedImages)
          .value_or(std::vector<SourceEntry>{});
    case SourceKind::Icon:
    case SourceKind::Cursor:
      break;
  }
  if (is_png_entry(file_bytes)) return {whole_file(file_bytes, 0)};
  if (is_bitmap_file(file_bytes)) {
    SourceEntry entry = whole_file(file_bytes, kBitmapFileHeaderBytes);
    const std::uint32_t pixels_at = read_u32_le(file_bytes, kPixelOffsetAt);
    // The stored offset counts from the start of the file, but the entry starts after the 14-byte
    // file header, so 54 becomes 40. An offset of 14 or less gives 0, where the unsigned
    // subtraction could wrap around.
    entry.bitmap_file_pixels_at =
        pixels_at > kBitmapFileHeaderBytes ? pixels_at - kBitmapFileHeaderBytes : 0;
    return {entry};
  }
  return directory_entries(file_bytes);
}

}  // namespace quillow::service
