// parse_decimal: digits only, and a value past its bound is refused, never wrapped.
#include "service/util/decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace quillow::service {
namespace {

struct DecimalCase {
  const char* name;
  const char* text;
  // Inclusive: with 65535 here, "65535" is read and "65536" is refused.
  std::uint64_t max;
  std::optional<std::uint64_t> expected;
};

// Two kinds of excess are told apart: 65536 fits the type and fails only its bound, while
// 18446744073709551616 is 2^64, which unchecked arithmetic would wrap to 0 and so let through
// under any bound.
const DecimalCase kDecimalCases[] = {
    {"plain", "8080", UINT64_MAX, 8080},
    {"leading_zeros", "007", 10, 7},
    {"at_bound", "65535", 65535, 65535},
    {"past_bound", "65536", 65535, std::nullopt},
    {"largest_64_bit", "18446744073709551615", UINT64_MAX, UINT64_MAX},
    {"wraps_64_bits", "18446744073709551616", UINT64_MAX, std::nullopt},
    {"many_digits", "99999999999999999999999999", UINT64_MAX, std::nullopt},
    {"empty", "", UINT64_MAX, std::nullopt},
    {"sign", "+5", UINT64_MAX, std::nullopt},
    {"space", "5 ", UINT64_MAX, std::nullopt},
    {"suffix", "5M", UINT64_MAX, std::nullopt},
};

TEST(Decimal, ReadsDigitsWithinTheirBoundOnly) {
  for (const DecimalCase& row : kDecimalCases) {
    // All rows share one EXPECT line, so the row's name is what identifies a failure.
    SCOPED_TRACE(row.name);
    EXPECT_EQ(parse_decimal(row.text, row.max), row.expected);
  }
}

}  // namespace
}  // namespace quillow::service
