// Where the conversion service is, as a user writes it: "[http://]HOST[:PORT][/]",
// HOST an IPv4 literal, a bracketed IPv6 literal or a host name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillow {

inline constexpr std::uint16_t kHttpPort = 80;

struct ServiceUrl {
  std::string host;  // as written; an IPv6 literal keeps its brackets
  std::uint16_t port = kHttpPort;
};

// Empty on success; otherwise why `text` is no service URL (UTF-8, for the
// user), and `url` is left as it was.
std::string parse_service_url(std::string_view text, ServiceUrl& url);

// Empty when `host` may stand as HOST (and so in the Host field); otherwise why not.
std::string check_service_host(std::string_view host);

// The host to connect to: HOST without the brackets of an IPv6 literal.
std::string connect_address(std::string_view host);

}  // namespace quillow
