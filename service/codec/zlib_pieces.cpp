#include "zlib_pieces.h"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "parallel_for.h"

namespace quillow::service {
namespace {

constexpr std::size_t kWindowBytes = 32 * 1024;  // deflate's whole history
constexpr int kRawDeflate = -15;                 // 32 KiB window, no zlib header
constexpr int kMemoryLevel = 8;                  // zlib's and libpng's default

// Owns one deflate stream.
class Deflater {
 public:
  explicit Deflater(int level) {
    // Z_FILTERED, as libpng uses for filtered rows: about 1 % smaller than
    // the default strategy on the sample art, at the same speed.
    if (deflateInit2(&stream, level, Z_DEFLATED, kRawDeflate, kMemoryLevel, Z_FILTERED) != Z_OK)
      throw std::bad_alloc();
  }
  ~Deflater() { deflateEnd(&stream); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  z_stream stream{};
};

// zlib's counters are 32 bits; a piece is far smaller (the decoder's pixel
// limit holds an image to 64 MiB).
std::vector<std::uint8_t> deflate_piece(std::span<const std::uint8_t> history,
                                        std::span<const std::uint8_t> piece, int level, bool last) {
  Deflater deflater(level);
  z_stream& stream = deflater.stream;
  if (!history.empty())
    deflateSetDictionary(&stream, history.data(), static_cast<uInt>(history.size()));
  // Room for the worst case and the flush's empty stored block.
  std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(piece.size())) + 16);
  stream.next_in = const_cast<Bytef*>(piece.data());
  stream.avail_in = static_cast<uInt>(piece.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result == Z_STREAM_ERROR || stream.avail_in != 0 || (last && result != Z_STREAM_END))
    throw std::bad_alloc();  // cannot happen with a bound-sized buffer; fail the image
  out.resize(out.size() - stream.avail_out);
  out.shrink_to_fit();  // every piece is kept until the join: no slack with it
  return out;
}

// The two bytes before the deflate data: a 32 KiB window, the level class
// zlib writes for `level`, and the check bits that make them a multiple of 31.
void append_zlib_header(std::vector<std::uint8_t>& out, int level) {
  constexpr unsigned kDeflate32K = 0x78;
  const unsigned level_class = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  unsigned flags = level_class << 6;
  flags += 31 - (kDeflate32K * 256 + flags) % 31;
  out.push_back(static_cast<std::uint8_t>(kDeflate32K));
  out.push_back(static_cast<std::uint8_t>(flags));
}

void append_u32_be(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

}  // namespace

std::vector<std::uint8_t> zlib_compress_pieces(std::span<const std::uint8_t> data,
                                               std::span<const std::size_t> piece_ends, int level,
                                               unsigned max_threads, CpuAllowance* allowance) {
  const std::size_t whole[] = {data.size()};
  if (piece_ends.empty()) piece_ends = whole;
  std::vector<std::vector<std::uint8_t>> pieces(piece_ends.size());
  std::vector<uLong> checksums(piece_ends.size());
  parallel_for(pieces.size(), max_threads, [&](std::size_t i) {
    if (allowance != nullptr) allowance->check();
    const CpuCharge charge(allowance);
    const std::size_t begin = i == 0 ? 0 : piece_ends[i - 1];
    const std::size_t history = std::min(begin, kWindowBytes);
    const std::span<const std::uint8_t> piece = data.subspan(begin, piece_ends[i] - begin);
    pieces[i] =
        deflate_piece(data.subspan(begin - history, history), piece, level, i + 1 == pieces.size());
    checksums[i] = adler32_z(adler32_z(0, nullptr, 0), piece.data(), piece.size());
  });
  uLong checksum = adler32_z(0, nullptr, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::size_t begin = i == 0 ? 0 : piece_ends[i - 1];
    checksum = adler32_combine(checksum, checksums[i], static_cast<z_off_t>(piece_ends[i] - begin));
  }

  std::size_t total = 6;
  for (const auto& piece : pieces) total += piece.size();
  std::vector<std::uint8_t> out;
  out.reserve(total);
  append_zlib_header(out, level);
  for (auto& piece : pieces) {
    out.insert(out.end(), piece.begin(), piece.end());
    std::vector<std::uint8_t>().swap(piece);  // the stream is held once, not twice
  }
  append_u32_be(out, static_cast<std::uint32_t>(checksum));
  return out;
}

}  // namespace quillow::service
