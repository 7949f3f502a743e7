// The address by which clients reach this service (--public-url), as the
// client's own settings take it: http://HOST[:PORT]/, HOST an IPv4 literal,
// a bracketed IPv6 literal or a host name. The page and the Windows client's
// quillow.ini show it; it comes from the operator only, never from a request.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillow::service::web {

// The URL in its one spelling (scheme in lower case, a slash at the end), or
// nothing when `text` is not such a URL: another scheme, a path, a query,
// user information, a port out of range or a character no host name holds.
std::optional<std::string> parse_public_url(std::string_view text);

}  // namespace quillow::service::web
