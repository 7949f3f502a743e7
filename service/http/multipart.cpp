/*
 * Parses multipart bodies into views of the caller's buffer, which must outlive the results.
 * form_data_boundary takes the boundary out of the media type; walk_parts then steps from
 * delimiter to delimiter, has form_part_names read each part's headers, and hands the named parts
 * to a visitor. find_form_field stops that walk at its first match, while find_form_parts lets it
 * run to the closing delimiter. has_part_beginning_with does without the walk, because its input
 * may be cut off anywhere.
 */
#include "service/http/multipart.h"

#include <cstddef>
#include <vector>

#include "service/http/http_text.h"

namespace quillow::service {
namespace {

constexpr std::size_t kMaxBoundaryLength = 70;
constexpr std::size_t kMaxPartHeaderBytes = 8 * 1024;
// Far more files than anyone chooses at once; what each costs is bounded by
// its route (one CPU deadline for a whole form post).
constexpr std::size_t kMaxParts = 4096;
constexpr std::string_view kLineEnd = "\r\n";

// Walks "; key=value; key=\"value\"" after a media or disposition type.
// Quoted values end at the next quote: clients put Windows paths (with
// backslashes, unescaped) into filename="...", so backslash is no escape.
class ParameterReader {
 public:
  explicit ParameterReader(std::string_view parameters) : rest(parameters) {}

  // Consumes one parameter from the front of `rest` per call, and returns false once only blanks
  // and semicolons are left. From `; name="a;b"; x` the calls give name with a;b, then x with an
  // empty value, then false.
  bool next(std::string_view& key, std::string_view& value) {
    while (!rest.empty() && (is_blank(rest.front()) || rest.front() == ';')) rest.remove_prefix(1);
    if (rest.empty()) return false;
    std::size_t key_end = rest.find_first_of("=;");
    key = trim_blanks(rest.substr(0, key_end));
    if (key_end == std::string_view::npos || rest[key_end] == ';') {
      value = {};
      rest.remove_prefix(key_end == std::string_view::npos ? rest.size() : key_end);
      return true;
    }
    rest.remove_prefix(key_end + 1);
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '"') {
      std::size_t close = rest.find('"', 1);
      if (close == std::string_view::npos) {  // unterminated: take what is there
        value = rest.substr(1);
        rest = {};
      } else {
        value = rest.substr(1, close - 1);
        rest.remove_prefix(close + 1);
      }
    } else {
      std::size_t end = rest.find(';');
      value = trim_blanks(rest.substr(0, end));
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return true;
  }

 private:
  std::string_view rest;
};

// The name="..." and filename="..." of a part whose headers (CRLF-separated
// lines) carry "Content-Disposition: form-data; ...".
std::optional<FormPart> form_part_names(std::string_view headers) {
  while (!headers.empty()) {
    std::size_t line_end = headers.find(kLineEnd);
    std::string_view line = headers.substr(0, line_end);
    headers.remove_prefix(line_end == std::string_view::npos ? headers.size()
                                                             : line_end + kLineEnd.size());
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos ||
        !equals_ignoring_case(trim_blanks(line.substr(0, colon)), "content-disposition")) {
      continue;
    }
    std::string_view value = line.substr(colon + 1);
    std::size_t type_end = value.find(';');
    // The first Content-Disposition line decides: with another type, or no parameters, the part
    // counts as unnamed and later lines are not looked at.
    if (!equals_ignoring_case(trim_blanks(value.substr(0, type_end)), "form-data"))
      return std::nullopt;
    if (type_end == std::string_view::npos) return std::nullopt;
    ParameterReader parameters(value.substr(type_end + 1));
    std::string_view key;
    std::string_view parameter_value;
    std::optional<FormPart> part;
    // Kept apart from the part because filename may come before name. Of repeated names the first
    // counts, of repeated file names the last.
    std::string_view file_name;
    while (parameters.next(key, parameter_value)) {
      if (equals_ignoring_case(key, "name") && !part) part = FormPart{parameter_value, {}, {}};
      if (equals_ignoring_case(key, "filename")) file_name = parameter_value;
    }
    if (part) part->file_name = file_name;
    return part;
  }
  return std::nullopt;
}

// The next delimiter at or after `from`: CRLF "--" boundary followed by "--"
// or by blanks and CRLF. Anything else that starts alike is content.
std::size_t find_delimiter(std::string_view body, std::string_view delimiter, std::size_t from) {
  // With boundary ab, the bytes CRLF --abc match the delimiter but go on with c, so the search
  // resumes one byte later; CRLF --ab-- and CRLF --ab CRLF are accepted.
  for (;;) {
    std::size_t found = body.find(delimiter, from);
    if (found == std::string_view::npos) return found;
    std::size_t after = found + delimiter.size();
    if (body.substr(after, 2) == "--") return found;
    while (after < body.size() && is_blank(body[after])) ++after;
    if (body.substr(after, kLineEnd.size()) == kLineEnd) return found;
    from = found + 1;
  }
}

}  // namespace

std::optional<std::string_view> form_data_boundary(std::string_view content_type) {
  std::size_t type_end = content_type.find(';');
  if (!equals_ignoring_case(trim_blanks(content_type.substr(0, type_end)), "multipart/form-data"))
    return std::nullopt;
  if (type_end == std::string_view::npos) return std::nullopt;
  ParameterReader parameters(content_type.substr(type_end + 1));
  std::string_view key;
  std::string_view value;
  while (parameters.next(key, value)) {
    if (!equals_ignoring_case(key, "boundary")) continue;
    if (value.empty() || value.size() > kMaxBoundaryLength) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

namespace {

// Calls `visit` with each named part in order until it returns true. False
// when the body is malformed before that (also after parts were visited).
template <typename Visit>
bool walk_parts(std::string_view body, std::string_view boundary, Visit visit) {
  // Must come first: the array below has room for exactly the longest boundary, 2 + 2 + 70 = 74
  // bytes, and the copying loops check no bounds.
  if (boundary.empty() || boundary.size() > kMaxBoundaryLength) return false;
  // "--" boundary, and the delimiter between parts: CRLF "--" boundary.
  char delimiter_bytes[2 + 2 + kMaxBoundaryLength];
  std::size_t delimiter_length = 0;
  for (char c : std::string_view("\r\n--")) delimiter_bytes[delimiter_length++] = c;
  for (char c : boundary) delimiter_bytes[delimiter_length++] = c;
  const std::string_view delimiter(delimiter_bytes, delimiter_length);
  const std::string_view dash_boundary = delimiter.substr(kLineEnd.size());

  // The first boundary opens the body, or ends a preamble on its own line.
  std::size_t position = 0;
  if (body.substr(0, dash_boundary.size()) != dash_boundary) {
    position = find_delimiter(body, delimiter, 0);
    if (position == std::string_view::npos) return false;
    // Steps over the CRLF, so that both ways into the loop leave `position` on the two dashes,
    // where each pass starts.
    position += kLineEnd.size();
  }
  for (std::size_t part = 0; part < kMaxParts; ++part) {
    position += dash_boundary.size();
    if (body.substr(position, 2) == "--") return true;  // closing delimiter: every part seen
    while (position < body.size() && is_blank(body[position])) ++position;
    if (body.substr(position, kLineEnd.size()) != kLineEnd) return false;
    position += kLineEnd.size();

    std::string_view headers;
    // The blank line follows the boundary line directly. Searching for CRLF CRLF from here could
    // run into the content and take part of it for headers.
    if (body.substr(position, kLineEnd.size()) == kLineEnd) {
      position += kLineEnd.size();  // a part without header lines
    } else {
      std::string_view window = body.substr(position, kMaxPartHeaderBytes);
      std::size_t headers_end = window.find("\r\n\r\n");
      if (headers_end == std::string_view::npos) return false;
      headers = window.substr(0, headers_end);
      position += headers_end + 4;
    }

    std::size_t content_end = find_delimiter(body, delimiter, position);
    if (content_end == std::string_view::npos) return false;  // never closed
    std::optional<FormPart> named = form_part_names(headers);
    if (named) {
      named->content = body.substr(position, content_end - position);
      if (visit(*named)) return true;
    }
    position = content_end + kLineEnd.size();
  }
  // Out of passes before a closing delimiter: refused like a malformed body.
  return false;
}

}  // namespace

std::optional<std::string_view> find_form_field(std::string_view body, std::string_view boundary,
                                                std::string_view field_name) {
  std::optional<std::string_view> found;
  // The walk's result is not needed: `found` is set only by a part whose end was seen, and bytes
  // after that part are not examined.
  walk_parts(body, boundary, [&](const FormPart& part) {
    if (part.name == field_name) found = part.content;
    return found.has_value();
  });
  return found;
}

std::optional<std::vector<FormPart>> find_form_parts(std::string_view body,
                                                     std::string_view boundary,
                                                     std::string_view field_name) {
  std::vector<FormPart> parts;
  // Returning false each time keeps the walk going, so true means the closing delimiter was
  // reached. An empty vector then means a well-formed body without that field, unlike nullopt.
  bool well_formed = walk_parts(body, boundary, [&](const FormPart& part) {
    if (part.name == field_name) parts.push_back(part);
    return false;
  });
  if (!well_formed) return std::nullopt;
  return parts;
}

bool has_part_beginning_with(std::string_view body_start, std::string_view boundary,
                             std::string_view prefix) {
  if (boundary.empty() || boundary.size() > kMaxBoundaryLength) return false;
  char dash_boundary_bytes[2 + kMaxBoundaryLength] = {'-', '-'};
  boundary.copy(dash_boundary_bytes + 2, boundary.size());
  const std::string_view dash_boundary(dash_boundary_bytes, 2 + boundary.size());
  // Looser than walk_parts: the boundary counts wherever it occurs, with no line end required
  // before it and no check of what follows.
  std::size_t at = body_start.find(dash_boundary);
  for (std::size_t part = 0; part < kMaxParts && at != std::string_view::npos; ++part) {
    const std::size_t headers_at = at + dash_boundary.size();
    // Starts right after the boundary, so a part without header lines matches at once: CRLF CRLF
    // at offset 0 puts the content 4 bytes on.
    const std::size_t headers_end =
        body_start.substr(headers_at, kMaxPartHeaderBytes).find("\r\n\r\n");
    // The headers are cut off by the end of the input or too long; once more bytes are in, a later
    // call may find them complete.
    if (headers_end == std::string_view::npos) return false;
    const std::size_t content_at = headers_at + headers_end + 4;
    // substr stops at the end of the input, so a prefix that has only partly arrived does not
    // match yet.
    if (body_start.substr(content_at, prefix.size()) == prefix) return true;
    at = body_start.find(dash_boundary, content_at);
  }
  return false;
}

}  // namespace quillow::service
