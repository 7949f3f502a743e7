/*
 * Runs read_leading_integer over a table of texts and compares its three results: whether the
 * number fits 32 bits, its value, and its low 16 bits.
 */
#include "http/leading_integer.h"

#include <gtest/gtest.h>

#include <string>

namespace quillow {
namespace {

struct LeadingIntegerCase {
  const char* name;
  std::string text;
  bool in_range;
  std::int32_t value;  // when in range
  std::uint16_t low_16_bits;
};

// 65616 is 65536 + 80, so its low 16 bits are 80. These bits count even when the number is out of
// range: 2147483648 is 0x80000000 and gives 0. The literals split after \xA0 and \0 keep the
// digits that follow from being read as part of the escape.
const LeadingIntegerCase kCases[] = {
    {"plain_digits", "80", true, 80, 80},
    {"empty_text_is_zero", "", true, 0, 0},
    {"no_digits_is_zero", "http", true, 0, 0},
    {"hex_prefix_stops_at_x", "0x10", true, 0, 0},
    {"c_locale_blanks_and_plus_are_skipped", " \t\n\v\f\r+42;rest", true, 42, 42},
    {"blank_after_sign_ends_the_number", "- 5", true, 0, 0},
    {"second_sign_ends_the_number", "+-5", true, 0, 0},
    {"non_ascii_blank_is_not_skipped",
     "\xA0"
     "5",
     true, 0, 0},
    {"digits_stop_at_the_first_other_byte",
     std::string("12\0"
                 "34",
                 5),
     true, 12, 12},
    {"minus_one_narrows_to_all_ones", "-1", true, -1, 0xFFFF},
    {"beyond_sixteen_bits_keeps_the_low_bits", "65616", true, 65616, 80},
    {"largest_int", "2147483647", true, 2147483647, 0xFFFF},
    {"one_past_the_largest_int", "2147483648", false, 0, 0},
    {"smallest_int", "-2147483648", true, INT32_MIN, 0},
    {"one_below_the_smallest_int", "-2147483649", false, 0, 0xFFFF},
    {"far_beyond_any_int_still_has_low_bits", "99999999999999999999", false, 0, 65535},
    {"leading_zeros_do_not_overflow", "000000000000000000000007", true, 7, 7},
};

TEST(LeadingInteger, ReadsByAtoiRulesAndReportsOverflow) {
  for (const LeadingIntegerCase& row : kCases) {
    SCOPED_TRACE(row.name);
    const LeadingInteger read = read_leading_integer(row.text);
    EXPECT_EQ(read.in_range, row.in_range);
    // The value is compared only for numbers in range; for the others the table's 0 is a filler.
    if (row.in_range) {
      EXPECT_EQ(read.value, row.value);
    }
    EXPECT_EQ(read.low_16_bits, row.low_16_bits);
  }
}

}  // namespace
}  // namespace quillow
