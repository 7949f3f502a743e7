// zlib_compress_pieces: the pieces join into one zlib stream that inflates to
// the input, whatever the piece layout, and the bytes do not depend on how
// many threads made them.
#include "service/codec/zlib_pieces.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace quillow::service {
namespace {

// Noise with repeats reaching back up to 40 KiB, so matches cross pieces
// and the primed history is used.
std::vector<std::uint8_t> repetitive_noise(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t state = 99;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    const std::size_t back = (state >> 8) % (40 * 1024) + 1;
    data[i] =
        (state >> 28) < 10 && i >= back ? data[i - back] : static_cast<std::uint8_t>(state >> 24);
  }
  return data;
}

std::vector<std::uint8_t> inflate_all(const std::vector<std::uint8_t>& stream, std::size_t size) {
  std::vector<std::uint8_t> out(size + 1);  // one spare byte shows a stream that runs long
  uLongf length = static_cast<uLongf>(out.size());
  if (uncompress(out.data(), &length, stream.data(), static_cast<uLong>(stream.size())) != Z_OK)
    return {};
  out.resize(length);
  return out;
}

TEST(ZlibPieces, PiecesJoinIntoOneStreamOfTheInput) {
  const struct {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> piece_ends;
  } rows[] = {
      {"one piece", 100000, {100000}},
      {"four even pieces", 200000, {50000, 100000, 150000, 200000}},
      {"pieces shorter than the window", 30000, {1, 7000, 7001, 20000, 30000}},
      {"one byte", 1, {1}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<std::uint8_t> data = repetitive_noise(row.size);
    const std::vector<std::uint8_t> alone = zlib_compress_pieces(data, row.piece_ends, 6, 1);
    EXPECT_EQ(inflate_all(alone, data.size()), data);
    EXPECT_EQ(zlib_compress_pieces(data, row.piece_ends, 6, 4), alone);
  }
}

}  // namespace
}  // namespace quillow::service
