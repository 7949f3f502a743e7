#include "icon_decoder.h"

#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "cpu_deadline.h"
#include "decode_limits.h"
#include "dib_layout.h"
#include "dib_pixels.h"
#include "icon_directory.h"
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
                                    const IconDirectoryEntry& claims) {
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
  plan.bitmap =
      read_dib_layout(entry, claims.claimed_width, claims.claimed_height, kMaxImagePixels);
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
  if (shared.first_index) {
    image.width = shared.image.width;
    image.height = shared.image.height;
    image.bit_depth = shared.image.bit_depth;
    image.same_bytes_as = *shared.first_index;
  } else {
    image = std::move(shared.image);
    shared.image.width = image.width;  // what the later entries still read
    shared.image.height = image.height;
    shared.image.bit_depth = image.bit_depth;
    image.same_bytes_as = position;
    shared.first_index = position;
  }
  image.index = position;
  return image;
}

}  // namespace

std::vector<IconImage> decode_icon(std::span<const std::uint8_t> file_bytes) {
  const std::optional<std::vector<IconDirectoryEntry>> directory = read_icon_directory(file_bytes);
  if (!directory) return {};

  CpuDeadline deadline(kDecodeCpuLimit);
  std::vector<IconImage> images;
  std::map<decltype(EntryPlan::key), SharedResult> seen;
  std::uint64_t pixels_left = kMaxFilePixels;
  for (std::uint32_t position = 0; position < directory->size(); ++position) {
    const IconDirectoryEntry& claims = (*directory)[position];
    if (!claims.in_bounds) continue;
    const std::optional<EntryPlan> plan =
        plan_entry(file_bytes.subspan(claims.offset, claims.length), claims);
    if (!plan) continue;
    // Charged before decoding, and kept whatever the outcome: a failed decode
    // costs as much work as a good one, and every entry is a download.
    const std::uint64_t pixels = std::uint64_t{plan->width} * plan->height;
    if (pixels > pixels_left) continue;
    pixels_left -= pixels;

    auto shared = seen.find(plan->key);
    if (shared == seen.end()) {
      if (deadline.passed()) continue;  // the entries left are dropped, not decoded
      shared = seen.emplace(plan->key, decode_planned(file_bytes, claims, *plan, deadline)).first;
    }
    SharedResult& result = shared->second;
    if (result.decoded && fits(result, claims)) images.push_back(take_image(result, position));
  }
  return images;
}

}  // namespace quillow::service
