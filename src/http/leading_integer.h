// Reading a decimal number from the front of a text by the C library's atoi
// rules, but with overflow reported instead of undefined. Used for the port
// setting and for lengths stated by the service.
#pragma once

#include <cstdint>
#include <string_view>

namespace quillow {

struct LeadingInteger {
  std::int32_t value = 0;         // meaningful only when in_range
  bool in_range = true;           // false where atoi would overflow an int
  std::uint16_t low_16_bits = 0;  // the number modulo 2^16, as narrowing atoi's
                                  // result to 16 bits gives; defined even out of range
};

// Skips leading white space (the C locale's six bytes), takes one optional
// sign, then decimal digits up to the first other byte. No digits read as 0.
// Bytes are classified here, never through the locale.
LeadingInteger read_leading_integer(std::string_view text);

}  // namespace quillow
