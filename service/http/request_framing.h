// How a request's body is framed, checked strictly before any of it is read.
// A reverse proxy in front of the service may frame a request otherwise than
// a lenient server does, and the bytes they read differently would be taken
// as a second, smuggled request; so every doubt is refused here.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillow::service {

struct FramingRefusal {
  unsigned status = 400;
  const char* text = "";
};

// The largest header block taken, in the bytes of its fields: well within
// the library's memory for a connection, so that a block over it still
// leaves room for the refusal (431) instead of a close without one.
inline constexpr std::size_t kMaxHeaderFieldBytes = 16 * 1024;

// A request's version ("HTTP/1.1") and its header fields, in order, names
// as sent. Nothing when the head is sound and its framing unambiguous:
// HTTP/1.0 or 1.1 (else 505), Host on HTTP/1.1 (RFC 9112), no control
// bytes in a field (400: nothing legitimate sends them, and a proxy may
// read them otherwise), fields of at most kMaxHeaderFieldBytes in all
// (431), at most one Content-Length value (repeats must agree), no
// Content-Length beside Transfer-Encoding (400), and no transfer coding
// but a lone "chunked" (501). The connection must be closed after a
// refusal: what follows on it cannot be told apart from the body.
std::optional<FramingRefusal> check_framing(
    std::string_view version,
    const std::vector<std::pair<std::string_view, std::string_view>>& header_fields);

}  // namespace quillow::service
