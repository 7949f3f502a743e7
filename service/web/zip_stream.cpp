/*
 * Lays out a whole ZIP as consecutive pieces when constructed, then serves byte ranges of it by
 * copying from those pieces. The constructor fixes every CRC, length and offset up front, so the
 * total is known before the first read. Each member queues a local header and its bytes, while the
 * central directory grows aside and is queued after them, followed by the end record. Reads change
 * no state, so they may repeat or come in any order.
 */
#include "service/web/zip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace quillow::service::web {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint16_t kVersionNeeded = 20;
// Made by Unix (its permissions in the external attributes), version 2.0.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | 20;
constexpr std::uint16_t kUtf8Names = 1 << 11;
constexpr std::uint16_t kStored = 0;
// 2000-01-01 00:00 as a DOS date and time: a DOS time has no zone, and one
// job's archive should not differ by the clock.
constexpr std::uint16_t kDosTime = 0;
// Years since 1980 sit above four month bits and five day bits: 20 << 9 | 1 << 5 | 1 is 10273.
constexpr std::uint16_t kDosDate = ((2000 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint32_t kRegularFileReadable = 0100644u << 16;
constexpr std::uint64_t kZip32Limit = std::numeric_limits<std::uint32_t>::max();

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Low byte first whatever the host's byte order: 0x04034b50 goes out as 50 4b 03 04.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::uint32_t crc_of(const std::string& bytes) {
  uLong crc = crc32_z(0L, Z_NULL, 0);
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The fields a local and a central header share, from "version needed" on.
void put_entry_fields(std::string& out, const std::string& name, std::uint32_t crc,
                      std::uint32_t size) {
  put16(out, kVersionNeeded);
  put16(out, kUtf8Names);
  put16(out, kStored);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, crc);
  put32(out, size);  // compressed
  put32(out, size);
  put16(out, static_cast<std::uint16_t>(name.size()));
  put16(out, 0);  // no extra field
}

// Throws rather than let the cast drop high bits and leave a wrong size or offset in a header.
std::uint32_t zip32(std::uint64_t value) {
  if (value > kZip32Limit) throw std::length_error("zip archive over 4 GiB");
  return static_cast<std::uint32_t>(value);
}

}  // namespace

ZipStream::ZipStream(std::vector<ZipMember> members) {
  if (members.size() >= 0xFFFF) throw std::length_error("zip archive of too many entries");
  std::string central;
  // Each piece starts where the one before ended, so the list stays sorted and without gaps, which
  // the search in read() relies on.
  auto add = [this](std::variant<std::string, Bytes> content, std::uint64_t length) {
    pieces.push_back({total, length, std::move(content)});
    total += length;
  };
  for (ZipMember& member : members) {
    if (member.name.size() >= 0xFFFF) throw std::length_error("zip entry name too long");
    const std::uint32_t size = zip32(member.bytes->size());
    const std::uint32_t crc = crc_of(*member.bytes);
    // Taken before the local header is added, while total is still that header's start.
    const std::uint32_t offset = zip32(total);
    std::string local;
    put32(local, kLocalHeaderSignature);
    put_entry_fields(local, member.name, crc, size);
    local += member.name;
    // 30 fixed bytes plus the name; not local.size(), because local may already be moved from when
    // the length is evaluated.
    add(std::move(local), 30 + member.name.size());

    put32(central, kCentralHeaderSignature);
    put16(central, kVersionMadeBy);
    put_entry_fields(central, member.name, crc, size);
    put16(central, 0);  // no comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, kRegularFileReadable);
    put32(central, offset);
    central += member.name;

    Bytes bytes;
    if (member.only_ours) {
      bytes.owned = std::move(member.bytes);
    } else {
      bytes.shared = member.bytes;
    }
    add(std::move(bytes), size);
  }
  const std::uint32_t central_offset = zip32(total);
  const auto count = static_cast<std::uint16_t>(members.size());
  std::string end;
  put32(end, kEndSignature);
  put16(end, 0);  // this disk
  put16(end, 0);  // the disk where the directory starts
  put16(end, count);
  put16(end, count);
  put32(end, zip32(central.size()));
  put32(end, central_offset);
  put16(end, 0);  // no comment
  const std::uint64_t central_length = central.size();
  // One 100-byte entry named "a.png" gives pieces at 0 (35 bytes), 35 (100), 135 (51) and 186
  // (22), 208 in all.
  add(std::move(central), central_length);
  add(std::move(end), 22);
  zip32(total);
}

std::optional<std::size_t> ZipStream::read(std::uint64_t offset, char* into, std::size_t capacity) {
  // Finds the first piece starting beyond offset; the one before it holds the byte. With starts 0,
  // 35, 135 and 186, offset 40 finds 135 and steps back to 35, so within is 5. Pieces after the
  // first are read from their beginning.
  auto piece = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                [](std::uint64_t at, const Piece& p) { return at < p.start; });
  if (piece == pieces.begin() || offset >= total || capacity == 0) return std::nullopt;
  std::size_t copied = 0;
  for (--piece; piece != pieces.end() && copied < capacity; ++piece) {
    const std::uint64_t within = offset + copied - piece->start;
    const std::size_t count = static_cast<std::size_t>(
        std::min<std::uint64_t>(piece->length - within, capacity - copied));
    if (const auto* header = std::get_if<std::string>(&piece->content)) {
      std::memcpy(into + copied, header->data() + within, count);
    } else {
      const Bytes& bytes = std::get<Bytes>(piece->content);
      // The local strong pointer keeps the bytes alive through the copy even if the store drops
      // them meanwhile.
      std::shared_ptr<const std::string> held = bytes.owned ? bytes.owned : bytes.shared.lock();
      if (!held) return std::nullopt;  // the job went while its archive was being sent
      std::memcpy(into + copied, held->data() + within, count);
    }
    copied += count;
  }
  return copied;
}

}  // namespace quillow::service::web
