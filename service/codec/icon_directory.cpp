/*
 * Turns the fixed-size records at the front of an icon or cursor file into entries a decoder can
 * follow without rechecking bounds. The header is checked first, then the room for the whole
 * table, and only then is any record read, since the little-endian readers don't check for
 * themselves.
 */
#include "icon_directory.h"

#include "decode_limits.h"
#include "little_endian.h"

namespace quillow::service {
namespace {

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::uint16_t kTypeIcon = 1;
constexpr std::uint16_t kTypeCursor = 2;

// A side of 256 doesn't fit in one byte, so the format stores it as 0.
std::uint32_t claimed_side(std::uint8_t directory_byte) {
  return directory_byte == 0 ? 256 : directory_byte;
}

}  // namespace

std::optional<std::vector<IconDirectoryEntry>> read_icon_directory(
    std::span<const std::uint8_t> file_bytes) {
  if (file_bytes.size() < kHeaderBytes) return std::nullopt;
  const std::uint16_t reserved = read_u16_le(file_bytes, 0);
  const std::uint16_t type = read_u16_le(file_bytes, 2);
  const std::uint16_t count = read_u16_le(file_bytes, 4);
  if (reserved != 0 || (type != kTypeIcon && type != kTypeCursor)) return std::nullopt;
  if (count == 0 || count > kMaxDirectoryEntries) return std::nullopt;
  const std::size_t directory_end =
      kHeaderBytes + kEntryBytes * count;  // at most 4102: no overflow
  if (directory_end > file_bytes.size()) return std::nullopt;

  std::vector<IconDirectoryEntry> entries(count);
  for (std::size_t position = 0; position < count; ++position) {
    const std::size_t at = kHeaderBytes + kEntryBytes * position;
    IconDirectoryEntry& entry = entries[position];
    entry.claimed_width = claimed_side(file_bytes[at]);
    entry.claimed_height = claimed_side(file_bytes[at + 1]);
    // Bytes 2..7 (colour count, planes or hotspot, bit count) are claims the
    // content decides better; they are not read.
    const std::uint64_t claimed_length = read_u32_le(file_bytes, at + 8);
    const std::uint64_t offset = read_u32_le(file_bytes, at + 12);
    entry.in_bounds = offset >= directory_end && offset < file_bytes.size();
    // Offset and length stay 0 here, and the slot is kept so that later entries hold their
    // positions.
    if (!entry.in_bounds) continue;
    entry.offset = static_cast<std::uint32_t>(offset);
    // The offset is below the file size here, so this is at least 1. In a 1000-byte file, an entry
    // at 900 claiming 4000 bytes gets 100.
    const std::uint64_t available = file_bytes.size() - offset;
    entry.length =
        static_cast<std::uint32_t>(claimed_length < available ? claimed_length : available);
  }
  return entries;
}

}  // namespace quillow::service
