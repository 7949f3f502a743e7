/*
 * Turns a channel mask into a shift and a maximum.
 */
#include "bit_field.h"

#include <bit>

namespace quillow::service {

std::optional<BitField> BitField::from_mask(std::uint32_t mask) {
  BitField field;
  if (mask == 0) return field;
  field.shift = static_cast<std::uint32_t>(std::countr_zero(mask));
  field.max_value = mask >> field.shift;
  // Mask 0xF800 gives 31 & 32 = 0; with all 32 bits set, the sum wraps to 0 and passes.
  if ((field.max_value & (field.max_value + 1)) != 0) return std::nullopt;  // a gap in the run
  return field;
}

}  // namespace quillow::service
