#include "service/http/request_framing.h"

#include <string_view>

#include "service/http/http_text.h"

namespace quillow::service {
namespace {

inline constexpr char kLengthAndChunked[] =
    "a request may not carry both Content-Length and Transfer-Encoding\n";
inline constexpr char kLengthsDiffer[] = "the request states more than one Content-Length\n";
inline constexpr char kUnknownCoding[] = "only the chunked transfer coding is understood\n";
inline constexpr char kUnknownVersion[] = "only HTTP/1.0 and HTTP/1.1 are served\n";
inline constexpr char kNoHost[] = "an HTTP/1.1 request must name its Host\n";
inline constexpr char kControlBytes[] = "a header field holds a control byte\n";
inline constexpr char kHeadersTooLarge[] = "request header fields too large\n";

// Control bytes other than tab; the library has cut the line ends off.
bool holds_control_byte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return true;
  }
  return false;
}

}  // namespace

std::optional<FramingRefusal> check_framing(
    std::string_view version,
    const std::vector<std::pair<std::string_view, std::string_view>>& header_fields) {
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return FramingRefusal{505, kUnknownVersion};
  bool has_host = false;
  std::size_t field_bytes = 0;
  for (const auto& [name, value] : header_fields) {
    if (holds_control_byte(name) || holds_control_byte(value))
      return FramingRefusal{400, kControlBytes};
    field_bytes += name.size() + value.size();
    has_host = has_host || equals_ignoring_case(name, "host");
  }
  if (field_bytes > kMaxHeaderFieldBytes) return FramingRefusal{431, kHeadersTooLarge};
  if (version == "HTTP/1.1" && !has_host) return FramingRefusal{400, kNoHost};
  std::optional<std::string_view> length;
  bool lengths_differ = false;
  unsigned codings = 0;
  bool only_chunked = true;
  for (const auto& [name, value] : header_fields) {
    if (equals_ignoring_case(name, "content-length")) {
      if (length && *length != trim_blanks(value)) lengths_differ = true;
      length = trim_blanks(value);
    } else if (equals_ignoring_case(name, "transfer-encoding")) {
      // Several fields make one list ("gzip" then "chunked" is "gzip, chunked").
      ++codings;
      if (!equals_ignoring_case(trim_blanks(value), "chunked")) only_chunked = false;
    }
  }
  if (codings > 0 && length) return FramingRefusal{400, kLengthAndChunked};
  if (lengths_differ) return FramingRefusal{400, kLengthsDiffer};
  if (codings > 1 || !only_chunked) return FramingRefusal{501, kUnknownCoding};
  return std::nullopt;
}

}  // namespace quillow::service
