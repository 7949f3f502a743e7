// libFuzzer target for the service's icon decoder: any bytes must decode
// without a crash, leak or unbounded allocation, and every image must be
// whole. Small bitmaps also go through the PNG writer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "service/codec/icon_decoder.h"
#include "service/codec/png_encoder.h"

namespace {

constexpr std::uint64_t kMaxPixelsToEncode = 64 * 64;

void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto images = quillow::service::decode_icon(std::span(data, size));
  for (const auto& image : images) {
    check(image.width > 0 && image.height > 0);
    if (image.same_bytes_as != image.index) {
      // Served by an earlier image of the same bytes: holds nothing itself.
      check(image.same_bytes_as < image.index && image.png_bytes.empty() && image.rgba.empty());
      continue;
    }
    if (!image.png_bytes.empty()) {
      check(image.rgba.empty());
      continue;
    }
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    check(image.rgba.size() == pixels * 4);
    if (pixels <= kMaxPixelsToEncode) {
      check(
          !quillow::service::encode_png_rgba(image.rgba.data(), image.width, image.height).empty());
    }
  }
  return 0;
}
