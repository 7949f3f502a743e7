/*
 * Scans the text once while keeping two results: a magnitude for the range check and the number's
 * low 16 bits, which stay exact however many digits follow.
 */
#include "http/leading_integer.h"

#include <cstddef>

namespace quillow {
namespace {

constexpr std::uint64_t kLargestMagnitude = 2147483648u;  // |INT32_MIN|

bool is_c_space(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

bool is_decimal_digit(char byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

LeadingInteger read_leading_integer(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size() && is_c_space(text[position])) ++position;
  bool negative = false;
  if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
    negative = text[position] == '-';
    ++position;
  }

  std::uint64_t magnitude = 0;  // stops growing once past any int's range
  std::uint32_t low_bits = 0;
  for (; position < text.size() && is_decimal_digit(text[position]); ++position) {
    const unsigned digit = static_cast<unsigned>(text[position] - '0');
    // The last multiplication starts from at most 2147483648, so the magnitude stays far inside 64
    // bits, and once past the limit it remains out of range.
    if (magnitude <= kLargestMagnitude) magnitude = magnitude * 10 + digit;
    low_bits = (low_bits * 10 + digit) & 0xFFFFu;
  }

  LeadingInteger result;
  result.in_range = magnitude <= (negative ? kLargestMagnitude : kLargestMagnitude - 1);
  if (result.in_range) {
    // Negated in 64 bits because 2147483648, the magnitude of the smallest value, does not fit an
    // int32_t.
    const std::int64_t signed_value =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    result.value = static_cast<std::int32_t>(signed_value);
  }
  // A negative number takes its two's complement: "-1" gives 65535, while "70000" gives 4464. The
  // mask turns 0x10000 back into 0 for "-0".
  result.low_16_bits =
      static_cast<std::uint16_t>(negative ? (0x10000u - low_bits) & 0xFFFFu : low_bits);
  return result;
}

}  // namespace quillow
