/*
 * Checks how ByteBuffer obtains storage as bytes are appended. A table of append sizes drives the
 * growth test, which compares the capacity after each append and then the whole content with a
 * plain string built alongside. Two further tests hold on to the storage pointer, to show that an
 * append that fits, or one that is refused, leaves the storage where it was.
 */
#include "http/byte_buffer.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quillow {
namespace {

constexpr std::uint32_t kMiB = ByteBuffer::kGrowthStep;

// The bytes repeat every 61, a prime, so a block misplaced by a power of two does not match by
// chance.
std::string pattern(std::uint32_t size, char seed) {
  std::string bytes(size, '\0');
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i % 61);
  return bytes;
}

struct GrowthCase {
  const char* name;
  std::vector<std::uint32_t> appends;
  // Runs parallel to appends: entry i is the capacity expected after append i, so both lists need
  // the same length.
  std::vector<std::uint32_t> capacity_after_each;
};

const GrowthCase kGrowthCases[] = {
    {"nothing_to_an_empty_buffer_obtains_nothing", {0}, {0}},
    {"ten_bytes_take_one_step", {10}, {kMiB}},
    {"exactly_one_step_leaves_no_spare", {kMiB}, {kMiB}},
    {"one_byte_over_a_step_takes_two", {kMiB + 1}, {2 * kMiB}},
    {"shortfall_is_rounded_up_to_whole_steps", {1000000, 100000}, {kMiB, 2 * kMiB}},
    {"filling_the_spare_grows_nothing_until_the_next_byte",
     {10, kMiB - 10, 1},
     {kMiB, kMiB, 2 * kMiB}},
    {"a_large_append_takes_all_its_steps_at_once", {1, 3 * kMiB}, {kMiB, 4 * kMiB}},
};

TEST(ByteBuffer, GrowsInWholeStepsAndKeepsEveryByteInOrder) {
  for (const GrowthCase& row : kGrowthCases) {
    SCOPED_TRACE(row.name);
    ByteBuffer buffer;
    std::string expected;
    for (std::size_t i = 0; i < row.appends.size(); ++i) {
      // Each append starts from another letter, so pieces stored in the wrong order show up in the
      // comparison.
      const std::string piece = pattern(row.appends[i], static_cast<char>('A' + i));
      EXPECT_EQ(buffer.append(piece.data(), row.appends[i]), row.appends[i]);
      expected += piece;
      EXPECT_EQ(buffer.capacity, row.capacity_after_each[i]) << "after append " << i;
    }
    ASSERT_EQ(buffer.length, expected.size());
    if (buffer.capacity == 0) {
      EXPECT_EQ(buffer.data, nullptr);
    } else {
      EXPECT_EQ(std::string(buffer.data.get(), buffer.length), expected);
    }
  }
}

TEST(ByteBuffer, AppendThatFitsKeepsTheStorage) {
  ByteBuffer buffer;
  buffer.append("abc", 3);
  const char* storage = buffer.data.get();
  buffer.append("defg", 4);
  EXPECT_EQ(buffer.data.get(), storage);
  EXPECT_EQ(std::string(buffer.data.get(), buffer.length), "abcdefg");
}

TEST(ByteBuffer, AppendBeyondThirtyTwoBitsIsRefusedBeforeAnythingChanges) {
  ByteBuffer buffer;
  buffer.append("abc", 3);
  const char* storage = buffer.data.get();
  // The count alone would need a capacity of 2^32; nothing is read from the
  // pointer because the append is refused first.
  EXPECT_THROW(buffer.append("", 0xFFFFFFFFu), std::length_error);
  // Here the length itself would still fit, 3 + 4294967292 = 4294967295, but rounding it up to
  // whole steps gives 2^32, one more than 32 bits hold.
  EXPECT_THROW(buffer.append("", 0xFFFFFFFFu - 3), std::length_error);
  EXPECT_EQ(buffer.data.get(), storage);
  EXPECT_EQ(buffer.capacity, kMiB);
  EXPECT_EQ(std::string(buffer.data.get(), buffer.length), "abc");
}

}  // namespace
}  // namespace quillow
