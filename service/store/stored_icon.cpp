/*
 * Shrinks an icon file for storage and restores it. The packed form is a marker, the file's size
 * and an LZ4 block; a file that would not get smaller is kept as it is, so unpacking tells the two
 * forms apart by the marker.
 */
#include "service/store/stored_icon.h"

#include <lz4.h>

#include <cstdint>
#include <limits>
#include <span>

#include "service/codec/little_endian.h"

namespace quillow::service {
namespace {

// No file the service takes begins so (icons and cursors begin with two
// zero bytes, animated cursors with "RIFF", programs with "MZ").
constexpr std::string_view kMarker{"QLZ4", 4};
constexpr std::size_t kSizeBytes = 4;  // little-endian
constexpr std::size_t kHeaderBytes = kMarker.size() + kSizeBytes;

}  // namespace

std::string pack_stored_icon(std::string_view file) {
  if (file.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE)) return std::string(file);
  const int bound = LZ4_compressBound(static_cast<int>(file.size()));
  std::string packed(kMarker);
  append_u32_le(packed, static_cast<std::uint32_t>(file.size()));
  // Room for LZ4's worst case, cut to the bytes really written further down.
  packed.resize(kHeaderBytes + static_cast<std::size_t>(bound));
  const int written = LZ4_compress_default(file.data(), packed.data() + kHeaderBytes,
                                           static_cast<int>(file.size()), bound);
  // The header counts too: a 100-byte file compressed to 92 bytes would take 100 again and stays
  // plain, while 91 bytes make 99 and are kept packed.
  if (written <= 0 || kHeaderBytes + static_cast<std::size_t>(written) >= file.size())
    return std::string(file);
  packed.resize(kHeaderBytes + static_cast<std::size_t>(written));
  return packed;
}

std::optional<std::string> unpack_stored_icon(std::string_view stored, std::size_t largest) {
  if (!stored.starts_with(kMarker)) {
    if (stored.size() > largest) return std::nullopt;
    return std::string(stored);
  }
  if (stored.size() < kHeaderBytes) return std::nullopt;
  const std::uint32_t size =
      read_u32_le(std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), kHeaderBytes),
                  kMarker.size());
  const std::string_view compressed = stored.substr(kHeaderBytes);
  // Checked before the buffer is allocated, so a stored size cannot demand more than the caller's
  // limit; LZ4 also takes its lengths as int.
  if (size > largest || size > static_cast<std::uint32_t>(std::numeric_limits<int>::max()) ||
      compressed.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  std::string file(size, '\0');
  const int got = LZ4_decompress_safe(compressed.data(), file.data(),
                                      static_cast<int>(compressed.size()), static_cast<int>(size));
  // A shorter result would leave zero bytes at the end of the file, so only the exact size counts.
  if (got < 0 || static_cast<std::uint32_t>(got) != size) return std::nullopt;
  return file;
}

}  // namespace quillow::service
