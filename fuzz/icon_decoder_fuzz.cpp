// libFuzzer target for the service's icon decoder (icons and cursors,
// programs and libraries, animated cursors, plain PNG and BMP): any bytes
// must decode without a crash, leak or unbounded allocation, every image must
// be whole and listed in order, within the cap. Small bitmaps also go
// through the PNG writer.
#include <cstddef>
#include <cstdint>
#include <span>

#include "service/codec/decode_limits.h"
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
  check(images.size() <= quillow::service::kMaxListedImages);
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& image = images[i];
    check(image.width > 0 && image.height > 0);
    check(i == 0 || images[i - 1].index < image.index);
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
