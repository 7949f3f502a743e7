#include "http/content_decoding.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "http/transport_failures.h"

namespace quillow {
namespace {

enum class ContentCoding { Identity, Gzip, Deflate };

constexpr int kGzipWindow = 16 + MAX_WBITS;    // gzip wrapper only
constexpr int kZlibWindow = MAX_WBITS;         // zlib wrapper
constexpr int kRawDeflateWindow = -MAX_WBITS;  // no wrapper
constexpr std::size_t kFirstOutputSize = 64 * 1024;
// One byte past the cap: producing it proves the body is too large.
constexpr std::size_t kOutputLimit = std::size_t{kMaxBodyLength} + 1;

char lower_ascii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

bool names_coding(std::string_view value, std::string_view coding) {
  return value.size() == coding.size() &&
         std::equal(value.begin(), value.end(), coding.begin(),
                    [](char a, char b) { return lower_ascii(a) == b; });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only the codings the requests announce are undone. Any other label (a
// charset such as "utf-8", "none", a coding list) says nothing this client
// can act on, so the body stays as framed.
ContentCoding coding_of(const HttpResponse& response) {
  const auto field = response.headers.find("Content-Encoding");
  if (field == response.headers.end()) return ContentCoding::Identity;
  const std::string_view value = trim_blanks(field->second);
  if (names_coding(value, "gzip") || names_coding(value, "x-gzip")) return ContentCoding::Gzip;
  if (names_coding(value, "deflate")) return ContentCoding::Deflate;
  return ContentCoding::Identity;
}

// HTTP's "deflate" means the zlib format, but some servers send bare deflate
// data; the zlib header's check bits tell the two apart.
bool starts_with_zlib_header(const std::vector<char>& body) {
  const auto first = static_cast<unsigned char>(body[0]);
  const auto second = static_cast<unsigned char>(body[1]);
  return (first & 0x0F) == Z_DEFLATED && (first >> 4) <= 7 && ((first << 8) | second) % 31 == 0;
}

class InflateStream {
 public:
  explicit InflateStream(int window_bits) {
    if (inflateInit2(&stream, window_bits) != Z_OK) throw kDecompressionFailed;
  }
  ~InflateStream() { inflateEnd(&stream); }
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  z_stream stream{};
};

// Inflates `input` whole. The output grows by doubling up to one byte past
// the cap, so a compression bomb costs at most that much memory.
std::vector<char> inflate_body(const std::vector<char>& input, std::size_t input_length,
                               int window_bits, bool members_may_follow) {
  InflateStream inflater(window_bits);
  z_stream& stream = inflater.stream;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = static_cast<uInt>(input_length);

  std::vector<char> output(std::min(kOutputLimit, std::max(kFirstOutputSize, 4 * input_length)));
  std::size_t produced = 0;
  for (;;) {
    // What was produced is within the cap (passing it throws below), so a
    // full output can still grow.
    if (produced == output.size()) output.resize(std::min(kOutputLimit, 2 * output.size()));
    stream.next_out = reinterpret_cast<Bytef*>(output.data() + produced);
    stream.avail_out = static_cast<uInt>(output.size() - produced);
    const int status = inflate(&stream, Z_NO_FLUSH);
    produced = output.size() - stream.avail_out;
    if (produced > kMaxBodyLength) throw kDecompressionFailed;

    if (status == Z_STREAM_END) {
      if (stream.avail_in == 0) break;
      // gzip allows several members one after another; anything else after
      // the end of the stream is stray data.
      if (!members_may_follow || inflateReset(&stream) != Z_OK) throw kDecompressionFailed;
      continue;
    }
    const bool output_full = stream.avail_out == 0;
    if ((status == Z_OK || status == Z_BUF_ERROR) && output_full) continue;
    // Any error, or all input used up before the end of the stream.
    throw kDecompressionFailed;
  }
  output.resize(produced);
  return output;
}

}  // namespace

void decode_content(HttpResponse& response) {
  const ContentCoding coding = coding_of(response);
  if (coding == ContentCoding::Identity || response.body_length == 0) return;

  const auto body_length = static_cast<std::size_t>(response.body_length);
  int window_bits = kGzipWindow;
  if (coding == ContentCoding::Deflate) {
    window_bits = body_length >= 2 && starts_with_zlib_header(response.body) ? kZlibWindow
                                                                             : kRawDeflateWindow;
  }
  std::vector<char> decoded =
      inflate_body(response.body, body_length, window_bits, coding == ContentCoding::Gzip);
  response.body_length = static_cast<std::int32_t>(decoded.size());
  decoded.push_back('\0');
  response.body = std::move(decoded);
}

}  // namespace quillow
