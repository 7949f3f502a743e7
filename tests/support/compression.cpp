/*
 * Compresses a whole text with a single deflate call. deflateBound sizes the output for the worst
 * case, so Z_FINISH can reach the end of the stream at once.
 */
#include "support/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace quillow::testing {

std::string compressed(const std::string& text, int window_bits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  // The bound is an upper limit, so the unused tail is cut off.
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  return packed;
}

}  // namespace quillow::testing
