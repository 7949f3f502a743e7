#include "png_row_filter.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace quillow::service {
namespace {

constexpr std::size_t kBytesPerPixel = 4;
enum FilterType : std::uint8_t {
  kNone = 0,
  kSub = 1,
  kUp = 2,
  kAverage = 3,
  kPaeth = 4,
  kFilterCount = 5
};

// A filtered byte counts as its distance from zero, reading 128..255 as negative.
inline unsigned magnitude(std::uint8_t value) { return value < 128 ? value : 256u - value; }

inline std::uint8_t paeth_predictor(int left, int up, int up_left) {
  const int to_left = std::abs(up - up_left), to_up = std::abs(left - up_left),
            to_up_left = std::abs(left + up - 2 * up_left);
  if (to_left <= to_up && to_left <= to_up_left) return static_cast<std::uint8_t>(left);
  return static_cast<std::uint8_t>(to_up <= to_up_left ? up : up_left);
}

// Each filter writes the row filtered into `into` and returns its magnitude
// sum. Like libpng, a candidate stops as soon as it cannot beat `limit`.
// prior is the previous unfiltered row (zeros above the first row).
struct RowInput {
  const std::uint8_t* row;
  const std::uint8_t* prior;
  std::size_t row_bytes;
};

std::size_t sum_none(const RowInput& in) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < in.row_bytes; ++i) sum += magnitude(in.row[i]);
  return sum;
}

template <typename Predict>
std::size_t filter_with(const RowInput& in, std::uint8_t* into, std::size_t limit,
                        Predict predict) {
  std::size_t sum = 0;
  for (std::size_t i = 0; i < kBytesPerPixel; ++i) {
    into[i] = static_cast<std::uint8_t>(in.row[i] - predict(0, in.prior[i], 0));
    sum += magnitude(into[i]);
  }
  // Check the limit once per pixel row chunk, not per byte: the loop stays simple.
  constexpr std::size_t kChunk = 64;
  for (std::size_t start = kBytesPerPixel; start < in.row_bytes; start += kChunk) {
    const std::size_t end = std::min(in.row_bytes, start + kChunk);
    for (std::size_t i = start; i < end; ++i) {
      into[i] =
          static_cast<std::uint8_t>(in.row[i] - predict(in.row[i - kBytesPerPixel], in.prior[i],
                                                        in.prior[i - kBytesPerPixel]));
      sum += magnitude(into[i]);
    }
    if (sum > limit) return sum;
  }
  return sum;
}

std::size_t filter_row(FilterType type, const RowInput& in, std::uint8_t* into, std::size_t limit) {
  switch (type) {
    case kSub:
      return filter_with(in, into, limit, [](int left, int, int) { return left; });
    case kUp:
      return filter_with(in, into, limit, [](int, int up, int) { return up; });
    case kAverage:
      return filter_with(in, into, limit, [](int left, int up, int) { return (left + up) >> 1; });
    default:
      return filter_with(in, into, limit, paeth_predictor);
  }
}

}  // namespace

void filter_rgba_row_range(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t first_row,
                           std::uint32_t row_count, std::uint8_t* into) {
  const std::size_t row_bytes = std::size_t{width} * kBytesPerPixel;
  const std::vector<std::uint8_t> zero_row(row_bytes, 0);
  std::array<std::vector<std::uint8_t>, kFilterCount> trial;
  for (auto& candidate : trial) candidate.resize(row_bytes);

  for (std::size_t y = first_row; y < std::size_t{first_row} + row_count; ++y) {
    const RowInput in{rgba + y * row_bytes, y == 0 ? zero_row.data() : rgba + (y - 1) * row_bytes,
                      row_bytes};
    // The first filter wins ties, in libpng's order None, Sub, Up, Average, Paeth.
    FilterType best = kNone;
    std::size_t best_sum = sum_none(in);
    for (std::uint8_t type = kSub; type < kFilterCount; ++type) {
      const std::size_t sum =
          filter_row(static_cast<FilterType>(type), in, trial[type].data(), best_sum);
      if (sum < best_sum) best = static_cast<FilterType>(type), best_sum = sum;
    }
    std::uint8_t* out = into + (y - first_row) * (row_bytes + 1);
    out[0] = best;
    std::memcpy(out + 1, best == kNone ? in.row : trial[best].data(), row_bytes);
  }
}

std::vector<std::uint8_t> filter_rgba_rows(const std::uint8_t* rgba, std::uint32_t width,
                                           std::uint32_t height) {
  std::vector<std::uint8_t> stream((std::size_t{width} * kBytesPerPixel + 1) * height);
  filter_rgba_row_range(rgba, width, 0, height, stream.data());
  return stream;
}

}  // namespace quillow::service
