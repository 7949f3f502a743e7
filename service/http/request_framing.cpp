#include "service/http/request_framing.h"

#include <string_view>

#include "service/http/http_text.h"

namespace quillow::service {
namespace {

inline constexpr char kLengthAndChunked[] =
    "a request may not carry both Content-Length and Transfer-Encoding\n";
inline constexpr char kLengthsDiffer[] = "the request states more than one Content-Length\n";
inline constexpr char kUnknownCoding[] = "only the chunked transfer coding is understood\n";

}  // namespace

std::optional<FramingRefusal> check_framing(
    const std::vector<std::pair<std::string_view, std::string_view>>& header_fields) {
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
