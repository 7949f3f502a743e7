// Resampling for the icon maker, through pixman's separable convolution:
// Lanczos-3 when shrinking (sharp without the aliasing of bilinear), a
// Catmull-Rom cubic when enlarging (no ringing around hard edges of small
// sources). Works on premultiplied pixels, so transparent areas do not bleed
// their hidden colour into the edges; alpha is kept.
#pragma once

#include <cstdint>

#include "service/codec/rgba_image.h"

namespace quillow::service {

enum class ScaleFilter {
  Best,      // what the icon maker uses, as described above
  Box,       // pixman's box average: the peer the benchmark compares
  Bilinear,  // pixman's bilinear: the cheap peer
};

// `source` scaled to fit a side x side square, its aspect ratio kept and
// centred with transparent margins. A square source of that size is copied.
RgbaImage scale_to_square(const RgbaImage& source, std::uint32_t side,
                          ScaleFilter filter = ScaleFilter::Best);

}  // namespace quillow::service
