#include "service/codec/image_scaler.h"

#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace quillow::service {
namespace {

struct PixmanImageFree {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageFree>;

struct FilterFree {
  void operator()(pixman_fixed_t* values) const { std::free(values); }
};

// Premultiplied ARGB words, as pixman's a8r8g8b8 holds them in memory.
std::vector<std::uint32_t> premultiplied(const RgbaImage& image) {
  std::vector<std::uint32_t> words(std::size_t{image.width} * image.height);
  const std::uint8_t* p = image.rgba.data();
  for (std::uint32_t& word : words) {
    const std::uint32_t a = p[3];
    auto times_alpha = [a](std::uint32_t c) { return (c * a + 127) / 255; };
    word = a << 24 | times_alpha(p[0]) << 16 | times_alpha(p[1]) << 8 | times_alpha(p[2]);
    p += 4;
  }
  return words;
}

void unpremultiply(const std::vector<std::uint32_t>& words, RgbaImage& into) {
  std::uint8_t* p = into.rgba.data();
  for (std::uint32_t word : words) {
    const std::uint32_t a = word >> 24;
    // A filter with negative lobes may leave a colour above its alpha.
    auto straight = [a](std::uint32_t c) {
      return static_cast<std::uint8_t>(
          a == 0 ? 0 : std::min<std::uint32_t>(255, (c * 255 + a / 2) / a));
    };
    p[0] = straight(word >> 16 & 0xFF);
    p[1] = straight(word >> 8 & 0xFF);
    p[2] = straight(word & 0xFF);
    p[3] = static_cast<std::uint8_t>(a);
    p += 4;
  }
}

PixmanImage wrap(std::vector<std::uint32_t>& words, std::uint32_t width, std::uint32_t height) {
  pixman_image_t* image =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, static_cast<int>(width), static_cast<int>(height),
                               words.data(), static_cast<int>(width * 4));
  if (image == nullptr) throw std::bad_alloc();
  return PixmanImage(image);
}

void set_filter(pixman_image_t* image, ScaleFilter filter, double scale_x, double scale_y) {
  if (filter == ScaleFilter::Bilinear) {
    pixman_image_set_filter(image, PIXMAN_FILTER_BILINEAR, nullptr, 0);
    return;
  }
  const bool shrinking = scale_x > 1 || scale_y > 1;
  pixman_kernel_t reconstruct = PIXMAN_KERNEL_IMPULSE;
  pixman_kernel_t sample = PIXMAN_KERNEL_BOX;
  if (filter == ScaleFilter::Best) {
    reconstruct = shrinking ? PIXMAN_KERNEL_IMPULSE : PIXMAN_KERNEL_CUBIC;
    sample = shrinking ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_IMPULSE;
  }
  // The sample kernel spans one destination pixel, never less than a source one.
  int count = 0;
  std::unique_ptr<pixman_fixed_t, FilterFree> values(pixman_filter_create_separable_convolution(
      &count, pixman_double_to_fixed(std::max(scale_x, 1.0)),
      pixman_double_to_fixed(std::max(scale_y, 1.0)), reconstruct, reconstruct, sample, sample, 4,
      4));
  if (!values) throw std::bad_alloc();
  pixman_image_set_filter(image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, values.get(), count);
}

// `source` (premultiplied words, source_width x source_height) resampled
// into the width x height rectangle at (left, top) of `into`, which is
// into_width wide.
void resample(std::vector<std::uint32_t>& source, std::uint32_t source_width,
              std::uint32_t source_height, std::vector<std::uint32_t>& into,
              std::uint32_t into_width, std::uint32_t into_height, std::uint32_t left,
              std::uint32_t top, std::uint32_t width, std::uint32_t height, ScaleFilter filter) {
  const double scale_x = static_cast<double>(source_width) / width;
  const double scale_y = static_cast<double>(source_height) / height;
  PixmanImage from = wrap(source, source_width, source_height);
  PixmanImage to = wrap(into, into_width, into_height);
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(scale_x),
                              pixman_double_to_fixed(scale_y));
  pixman_image_set_transform(from.get(), &transform);
  // Edge pixels continue outward rather than fading into transparency.
  pixman_image_set_repeat(from.get(), PIXMAN_REPEAT_PAD);
  set_filter(from.get(), filter, scale_x, scale_y);
  pixman_image_composite32(PIXMAN_OP_SRC, from.get(), nullptr, to.get(), 0, 0, 0, 0,
                           static_cast<int>(left), static_cast<int>(top), static_cast<int>(width),
                           static_cast<int>(height));
}

// Lanczos' cost per pixel grows with the square of the scale (and pixman's
// kernel loses precision when it is very wide), so a large shrink first
// averages whole blocks of pixels down to at most twice the final size, as
// image libraries do.
constexpr double kLargestLanczosScale = 2;

}  // namespace

RgbaImage scale_to_square(const RgbaImage& source, std::uint32_t side, ScaleFilter filter) {
  RgbaImage result{side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4)};
  if (source.width == side && source.height == side) {
    result.rgba = source.rgba;
    return result;
  }
  // The longer side fills the square; the other keeps the proportion.
  const std::uint32_t longer = std::max(source.width, source.height);
  auto fitted = [&](std::uint32_t length) {
    return std::max<std::uint32_t>(
        1, static_cast<std::uint32_t>((std::uint64_t{length} * side + longer / 2) / longer));
  };
  const std::uint32_t fitted_width = fitted(source.width);
  const std::uint32_t fitted_height = fitted(source.height);

  std::vector<std::uint32_t> words = premultiplied(source);
  std::uint32_t width = source.width;
  std::uint32_t height = source.height;
  const auto block =
      static_cast<std::uint32_t>(static_cast<double>(longer) / side / kLargestLanczosScale);
  if (filter == ScaleFilter::Best && block >= 2) {
    const std::uint32_t shrunk_width = std::max<std::uint32_t>(1, width / block);
    const std::uint32_t shrunk_height = std::max<std::uint32_t>(1, height / block);
    std::vector<std::uint32_t> shrunk(std::size_t{shrunk_width} * shrunk_height, 0);
    resample(words, width, height, shrunk, shrunk_width, shrunk_height, 0, 0, shrunk_width,
             shrunk_height, ScaleFilter::Box);
    words = std::move(shrunk);
    width = shrunk_width;
    height = shrunk_height;
  }
  std::vector<std::uint32_t> result_words(std::size_t{side} * side, 0);
  resample(words, width, height, result_words, side, side, (side - fitted_width) / 2,
           (side - fitted_height) / 2, fitted_width, fitted_height, filter);
  unpremultiply(result_words, result);
  return result;
}

}  // namespace quillow::service
