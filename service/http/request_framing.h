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

// The HTTP library's memory for one connection: the header block, the
// records of its fields and the reply's head all come out of it.
inline constexpr std::size_t kConnectionMemoryBytes = 32 * 1024;
// The largest header block taken: the request line, and the field lines
// with their line ends. Well within the connection's memory, so that the
// reply to any block taken still fits beside it.
inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderFieldBytes = 16 * 1024;
static_assert(kMaxRequestLineBytes + kMaxHeaderFieldBytes <= kConnectionMemoryBytes * 3 / 4);
// Each field takes a record of some 56 bytes beside its bytes; the library
// answers 431 itself once they no longer fit, from about 300 small fields.
// Past this many it is ours, at whatever size.
inline constexpr std::size_t kMaxHeaderFields = 100;

// A request's head as the HTTP library leaves it once it has parsed the
// header block in place: `field_lines` is the block from the end of the
// request line's version to the end of the blank line, in which the
// library has turned each line end (CRLF or LF) and each field's colon
// into NUL bytes; `header_fields` are its fields, in order, pointing into
// it. A field read any other way (a NUL byte in it, which the library
// takes as its end, or a folded line, which it joins into a copy) does not
// line up with those bytes.
struct ParsedHead {
  std::string_view version;  // "HTTP/1.1"
  // The request target is sound (is_sound_target) and runs whole to the
  // version: a NUL byte in it ends it early for the library.
  bool target_as_sent = false;
  std::size_t request_line_bytes = 0;
  std::string_view field_lines;
  const std::vector<std::pair<std::string_view, std::string_view>>& header_fields;
};

// Whether a request target as sent, up to its first NUL byte, holds no
// control byte.
bool is_sound_target(std::string_view target);

// Nothing when the head is sound and its framing unambiguous: HTTP/1.0 or
// 1.1 (else 505); the request target whole, with no control byte (400);
// every field one line as sent, with no NUL byte or
// other control byte but tab, and a name of token bytes (400: nothing
// legitimate sends anything else, and a proxy may read it otherwise);
// a request line of at most kMaxRequestLineBytes (414), field lines of at
// most kMaxHeaderFieldBytes and at most kMaxHeaderFields fields (431); Host on HTTP/1.1 (RFC 9112);
// at most one Content-Length value (repeats must agree), no Content-Length beside Transfer-Encoding
// (400), and no transfer coding but a lone "chunked" (501). The connection must be closed after a
// refusal: what follows on it cannot be told apart from the body.
std::optional<FramingRefusal> check_framing(const ParsedHead& head);

}  // namespace quillow::service
