#include "icon_decoder.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "cpu_deadline.h"
#include "decode_limits.h"
#include "dib_layout.h"
#include "dib_pixels.h"
#include "image_source.h"
#include "png_entry.h"

namespace quillow::service {
namespace {

// What an entry's own header declares, read without decoding anything.
struct EntryPlan {
  std::optional<PngEntryInfo> png;
  std::optional<DibLayout> bitmap;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Entries with equal keys give equal images. A PNG ends at its IEND, so
  // its offset alone decides; a bitmap also needs its length (the AND mask
  // may be cut) and its size (a header without one takes the directory's).
  std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> key;
};

std::optional<EntryPlan> plan_entry(std::span<const std::uint8_t> entry,
                                    const SourceEntry& source) {
  const IconDirectoryEntry& claims = source.claims;
  EntryPlan plan;
  // The entry's kind is decided by its bytes, never by the directory.
  if (is_png_entry(entry)) {
    plan.png = read_png_header(entry);
    if (!plan.png) return std::nullopt;
    plan.width = plan.png->width;
    plan.height = plan.png->height;
    plan.key = {claims.offset, 0, 0, 0};
    return plan;
  }
  const DibFraming framing = source.bitmap_file_pixels_at
                                 ? DibFraming{false, *source.bitmap_file_pixels_at}
                                 : DibFraming{};
  plan.bitmap =
      read_dib_layout(entry, claims.claimed_width, claims.claimed_height, kMaxImagePixels, framing);
  if (!plan.bitmap) return std::nullopt;
  plan.width = plan.bitmap->width;
  plan.height = plan.bitmap->height;
  plan.key = {claims.offset, claims.length, plan.width, plan.height};
  return plan;
}

// The image that entries with one key share: decoded once, its pixels or
// PNG handed to the first entry that can take it, the others pointing there.
struct SharedResult {
  bool decoded = false;
  IconImage image;                   // index and same_bytes_as unset; bytes until taken
  std::size_t png_stream_bytes = 0;  // PNG: through IEND's CRC
  std::optional<std::uint32_t> first_index;
};

SharedResult decode_planned(std::span<const std::uint8_t> file_bytes,
                            const IconDirectoryEntry& claims, const EntryPlan& plan,
                            CpuDeadline& deadline) {
  SharedResult result;
  result.image.width = plan.width;
  result.image.height = plan.height;
  if (plan.png) {
    // Read to the end of the file, not of the entry: entries at this offset
    // with other lengths then share the one result (see fits).
    const std::span<const std::uint8_t> stream = file_bytes.subspan(claims.offset);
    const std::optional<ValidPng> valid = validate_png_entry(stream, kMaxImagePixels, deadline);
    if (!valid) return result;
    result.image.bit_depth = valid->info.bit_depth;
    result.png_stream_bytes = valid->stream_bytes;
    result.image.png_bytes.assign(stream.begin(), stream.begin() + valid->stream_bytes);
  } else {
    result.image.rgba =
        decode_dib_pixels(file_bytes.subspan(claims.offset, claims.length), *plan.bitmap);
    if (result.image.rgba.empty()) return result;
    result.image.bit_depth = plan.bitmap->bit_count;
  }
  result.decoded = true;
  return result;
}

// A PNG read to the end of the file belongs to an entry only when the entry
// holds its whole stream.
bool fits(const SharedResult& result, const IconDirectoryEntry& claims) {
  return result.png_stream_bytes <= claims.length;
}

// The image for the entry at `position`: the shared bytes themselves for the
// first entry, a reference to that one for the others.
IconImage take_image(SharedResult& shared, std::uint32_t position) {
  IconImage image;
  image.width = shared.image.width;
  image.height = shared.image.height;
  image.bit_depth = shared.image.bit_depth;
  if (!shared.first_index) {
    image.png_bytes = std::move(shared.image.png_bytes);
    image.rgba = std::move(shared.image.rgba);
    shared.first_index = position;
  }
  image.same_bytes_as = *shared.first_index;
  image.index = position;
  return image;
}

struct PlannedEntry {
  std::uint32_t position = 0;
  IconDirectoryEntry claims;
  std::string group;
  EntryPlan plan;
  bool first_of_key = false;  // the one entry of its key that is decoded
};

// The entries to decode, in listing order: those whose header reads and
// whose declared pixels fit what is left of the file's budget. Each is
// charged before anything is decoded, and keeps its charge whatever the
// outcome: a failed decode costs as much work as a good one, and every entry
// is a download.
std::vector<PlannedEntry> plan_icon(std::span<const std::uint8_t> file_bytes) {
  std::vector<SourceEntry> entries = read_image_source(file_bytes);
  std::vector<PlannedEntry> planned;
  std::set<decltype(EntryPlan::key)> keys;
  std::uint64_t pixels_left = kMaxFilePixels;
  for (std::uint32_t position = 0; position < entries.size(); ++position) {
    SourceEntry& source = entries[position];
    const IconDirectoryEntry& claims = source.claims;
    if (!claims.in_bounds) continue;
    std::optional<EntryPlan> plan =
        plan_entry(file_bytes.subspan(claims.offset, claims.length), source);
    if (!plan) continue;
    const std::uint64_t pixels = std::uint64_t{plan->width} * plan->height;
    if (pixels > pixels_left) continue;
    pixels_left -= pixels;
    const bool first_of_key = keys.insert(plan->key).second;
    planned.push_back({position, claims, std::move(source.group), std::move(*plan), first_of_key});
  }
  return planned;
}

}  // namespace

std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes) {
  CpuDeadline deadline(kRequestCpuLimit);
  return decode_icon(file_bytes, deadline);
}

std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes,
                                   CpuDeadline& deadline) {
  std::vector<IconImage> bitmaps;
  std::vector<IconImage> pngs = decode_icon(
      file_bytes, deadline, [&](std::vector<IconImage>& decoded) { bitmaps = std::move(decoded); });
  std::vector<IconImage> images;
  images.reserve(bitmaps.size() + pngs.size());
  std::merge(std::make_move_iterator(bitmaps.begin()), std::make_move_iterator(bitmaps.end()),
             std::make_move_iterator(pngs.begin()), std::make_move_iterator(pngs.end()),
             std::back_inserter(images), [](const IconImage& left, const IconImage& right) {
               return left.index < right.index;
             });
  return images;
}

std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes, CpuDeadline& deadline,
                                   const BitmapsDecoded& bitmaps_decoded) {
  const std::vector<PlannedEntry> planned = plan_icon(file_bytes);
  std::map<decltype(EntryPlan::key), SharedResult> seen;
  // Honest PNG entries never overlap, so their copies together fit in the
  // file; nested streams could otherwise copy one file's bytes many times.
  std::size_t png_bytes_left = file_bytes.size();
  // Entries of one kind in listing order (keys never match across kinds).
  const auto decode_entries = [&](bool pngs) {
    std::vector<IconImage> images;
    for (const PlannedEntry& entry : planned) {
      if (entry.plan.png.has_value() != pngs) continue;
      auto shared = seen.find(entry.plan.key);
      if (shared == seen.end()) {
        if (deadline.passed()) continue;  // the entries left are dropped, not decoded
        SharedResult result = decode_planned(file_bytes, entry.claims, entry.plan, deadline);
        if (result.png_stream_bytes > png_bytes_left) result = SharedResult{};
        png_bytes_left -= result.png_stream_bytes;
        shared = seen.emplace(entry.plan.key, std::move(result)).first;
      }
      SharedResult& result = shared->second;
      if (result.decoded && fits(result, entry.claims)) {
        images.push_back(take_image(result, entry.position));
        images.back().group = entry.group;
      }
    }
    return images;
  };
  // Bitmaps first: they cost little to decode, and their encoding, which
  // the downloads wait for, can then run while the PNG entries are checked.
  std::vector<IconImage> bitmaps = decode_entries(false);
  bitmaps_decoded(bitmaps);
  return decode_entries(true);
}

std::size_t decode_memory_bound(std::span<const std::uint8_t> file_bytes) {
  constexpr std::size_t kBookkeepingBytes = 64 * 1024;  // the image list and the key map
  std::size_t rgba_bytes = 0;
  std::size_t png_session_bytes = 0;  // one libpng session at a time
  std::size_t png_entry_bytes = 0;
  for (const PlannedEntry& entry : plan_icon(file_bytes)) {
    if (!entry.first_of_key) continue;
    if (entry.plan.png) {
      png_session_bytes = std::max(png_session_bytes, png_validation_bytes(*entry.plan.png));
      png_entry_bytes += file_bytes.size() - entry.claims.offset;  // its stream's most
    } else {
      rgba_bytes += std::size_t{entry.plan.width} * entry.plan.height * 4;
    }
  }
  return kBookkeepingBytes + rgba_bytes + png_session_bytes +
         std::min(png_entry_bytes, file_bytes.size());
}

}  // namespace quillow::service
