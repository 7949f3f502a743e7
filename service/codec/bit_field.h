// One colour channel of a BI_BITFIELDS pixel: a contiguous run of bits in a
// 16- or 32-bit pixel value, widened to 8 bits.
#pragma once

#include <cstdint>
#include <optional>

namespace quillow::service {

class BitField {
 public:
  // Nothing when the mask's set bits are not one contiguous run. A zero mask
  // is a channel that is always 0.
  static std::optional<BitField> from_mask(std::uint32_t mask);

  // The channel's value scaled to 0..255, rounded to nearest.
  std::uint8_t extract(std::uint32_t pixel) const {
    if (max_value == 0) return 0;
    const std::uint32_t value = (pixel >> shift) & max_value;
    if (max_value == 255)
      return static_cast<std::uint8_t>(value);  // the common case, without a division
    return static_cast<std::uint8_t>((static_cast<std::uint64_t>(value) * 255 + max_value / 2) /
                                     max_value);
  }

  bool is_empty() const { return max_value == 0; }

 private:
  std::uint32_t shift = 0;
  std::uint32_t max_value = 0;  // the mask shifted down: 2^width - 1
};

}  // namespace quillow::service
