/*
 * Prepares RGBA8 rows for PNG compression by trying all five filters on each row and keeping the
 * one with the smallest sum of magnitudes. Each trial predicts a byte from its unfiltered
 * neighbours and stores the difference; the winner is copied behind its type byte.
 */
#include "png_row_filter.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace quillow::service {
namespace {

constexpr std::size_t kBytesPerPixel = 4;
// The values are the type bytes written to the stream and also index the trial buffers.
enum FilterType : std::uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4, kFilterCount = 5 };

// A filtered byte counts as its distance from zero, reading 128..255 as negative.
std::size_t magnitude(std::uint8_t value) { return value < 128 ? value : 256 - value; }

// Picks the neighbour nearest to left + up - up_left, ties going to left, then up. With left 10,
// up 20 and up_left 12 the estimate is 18, the distances are 8, 2 and 6, and up wins.
std::uint8_t paeth_predictor(int left, int up, int up_left) {
  const int estimate = left + up - up_left;
  const int to_left = std::abs(estimate - left), to_up = std::abs(estimate - up),
            to_up_left = std::abs(estimate - up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(to_up <= to_up_left ? up : up_left);
}

// Writes row filtered with `type` into `into` and returns its magnitude sum.
// prior is the previous unfiltered row (zeros above the first row).
std::size_t filter_row(FilterType type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t row_bytes,
                       std::uint8_t* into) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < row_bytes; ++i) {
    // The neighbour is the same channel one pixel back; the first pixel has none and uses 0.
    const int left = i >= kBytesPerPixel ? row[i - kBytesPerPixel] : 0;
    const int up = prior[i];
    const int up_left = i >= kBytesPerPixel ? prior[i - kBytesPerPixel] : 0;
    int predicted = 0;
    switch (type) {
      case kNone: predicted = 0; break;
      case kSub: predicted = left; break;
      case kUp: predicted = up; break;
      // The sum is an int, so 200 and 100 average to 150 without wrapping at 256.
      case kAverage: predicted = (left + up) / 2; break;
      default: predicted = paeth_predictor(left, up, up_left); break;
    }
    // Wraps modulo 256, which a decoder undoes by adding: 3 - 5 is stored as 254 and counts as 2.
    into[i] = static_cast<std::uint8_t>(row[i] - predicted);
    sum += magnitude(into[i]);
  }
  return sum;
}

}  // namespace

std::vector<std::uint8_t> filter_rgba_rows(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height) {
  const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
  std::vector<std::uint8_t> stream((row_bytes + 1) * height);
  const std::vector<std::uint8_t> zero_row(row_bytes, 0);
  std::array<std::vector<std::uint8_t>, kFilterCount> trial;
  for (auto& candidate : trial) candidate.resize(row_bytes);

  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = rgba + y * row_bytes;
    // Points into the input, not the filtered output, because a decoder predicts from restored
    // rows.
    const std::uint8_t* prior = y == 0 ? zero_row.data() : row - row_bytes;
    // The first filter wins ties, in libpng's order None, Sub, Up, Average, Paeth.
    FilterType best = kNone;
    std::size_t best_sum = 0;
    for (std::uint8_t type = kNone; type < kFilterCount; ++type) {
      const std::size_t sum = filter_row(static_cast<FilterType>(type), row, prior, row_bytes, trial[type].data());
      // None always sets the first best_sum, so its initial 0 is never compared. Sums of 900, 400,
      // 400, 500 and 450 choose Sub.
      if (type == kNone || sum < best_sum) best = static_cast<FilterType>(type), best_sum = sum;
    }
    std::uint8_t* out = stream.data() + y * (row_bytes + 1);
    out[0] = best;
    std::memcpy(out + 1, trial[best].data(), row_bytes);
  }
  return stream;
}

}  // namespace quillow::service
