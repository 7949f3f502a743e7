// How a request's body is framed, checked strictly before any of it is read.
// A reverse proxy in front of the service may frame a request otherwise than
// a lenient server does, and the bytes they read differently would be taken
// as a second, smuggled request; so every doubt is refused here.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillow::service {

struct FramingRefusal {
  unsigned status = 400;
  const char* text = "";
};

// The header fields of one request, in order, names as sent. Nothing when
// the framing is sound: at most one Content-Length value (repeats must
// agree), no Content-Length beside Transfer-Encoding (400), and no transfer
// coding but a lone "chunked" (501). The connection must be closed after a
// refusal: what follows on it cannot be told apart from the body.
std::optional<FramingRefusal> check_framing(
    const std::vector<std::pair<std::string_view, std::string_view>>& header_fields);

}  // namespace quillow::service
