#include "service/http/request_framing.h"

#include <array>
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
inline constexpr char kNotOneLine[] = "a header field is folded or holds a NUL byte\n";
inline constexpr char kBadTarget[] = "the request target holds a NUL or control byte\n";
inline constexpr char kBadName[] = "a header field name holds a byte no name may hold\n";
inline constexpr char kRequestLineTooLong[] = "request line too long\n";
inline constexpr char kHeadersTooLarge[] = "request header fields too large\n";

// What each byte may be in a field: a name holds token bytes (RFC 9110),
// a value anything but a control byte other than tab (the library has cut
// the line ends off). One look-up a byte: every request's fields pass here.
enum ByteClass : unsigned char { kInName = 1, kInValue = 2 };

constexpr std::array<unsigned char, 256> byte_classes() {
  std::array<unsigned char, 256> classes{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    if ((byte >= 0x20 && byte != 0x7F) || byte == '\t') classes[byte] |= kInValue;
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z'))
      classes[byte] |= kInName;
  }
  for (char mark : std::string_view("!#$%&'*+-.^_`|~"))
    classes[static_cast<unsigned char>(mark)] |= kInName;
  return classes;
}

constexpr std::array<unsigned char, 256> kByteClasses = byte_classes();

bool all_bytes_are(std::string_view text, ByteClass wanted) {
  unsigned char every = wanted;
  for (char c : text) every &= kByteClasses[static_cast<unsigned char>(c)];
  return every != 0;
}

// Whether every field is the one line its bytes in `lines` show: after the
// version and after each value one line end (one or two NULs), then the
// name, its colon (a NUL), blanks, the value; after the last value its line
// end and the blank line's (two to four NULs), and nothing more. A NUL the
// client sent lengthens a run of them or leaves bytes between a value and
// the next name; a folded field's name is a copy elsewhere. The one NUL
// that cannot show is one right before a bare LF: the library leaves
// "\0\n" exactly as it leaves CRLF, and has read the value as ending there.
bool fields_read_as_sent(std::string_view lines,
                         const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  const char* at = lines.data();
  const char* const end = lines.data() + lines.size();
  const auto skip_nuls = [&at, end]() {
    const char* start = at;
    while (at != end && *at == '\0') ++at;
    return static_cast<std::size_t>(at - start);
  };
  // Compares addresses only: a piece elsewhere is not read through `at`.
  const auto take = [&at, end](std::string_view piece) {
    if (piece.data() != at || piece.size() > static_cast<std::size_t>(end - at)) return false;
    at += piece.size();
    return true;
  };
  if (lines.data() == nullptr) return false;
  for (const auto& [name, value] : fields) {
    const std::size_t line_end = skip_nuls();
    if (line_end < 1 || line_end > 2 || !take(name)) return false;
    if (at == end || *at != '\0') return false;  // the colon
    ++at;
    while (at != end && is_blank(*at)) ++at;
    if (!take(value)) return false;
  }
  const std::size_t last_line_ends = skip_nuls();
  return last_line_ends >= 2 && last_line_ends <= 4 && at == end;
}

}  // namespace

bool is_sound_target(std::string_view target) {
  for (char c : target) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

std::optional<FramingRefusal> check_framing(const ParsedHead& head) {
  const std::string_view version = head.version;
  const auto& header_fields = head.header_fields;
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return FramingRefusal{505, kUnknownVersion};
  if (!head.target_as_sent) return FramingRefusal{400, kBadTarget};
  if (!fields_read_as_sent(head.field_lines, header_fields))
    return FramingRefusal{400, kNotOneLine};
  bool has_host = false;
  for (const auto& [name, value] : header_fields) {
    if (name.empty() || !all_bytes_are(name, kInName)) return FramingRefusal{400, kBadName};
    if (!all_bytes_are(value, kInValue)) return FramingRefusal{400, kControlBytes};
    has_host = has_host || equals_ignoring_case(name, "host");
  }
  if (head.request_line_bytes > kMaxRequestLineBytes)
    return FramingRefusal{414, kRequestLineTooLong};
  if (head.field_lines.size() > kMaxHeaderFieldBytes || header_fields.size() > kMaxHeaderFields)
    return FramingRefusal{431, kHeadersTooLarge};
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
