/*
 * Checks an operator's http URL piece by piece and rebuilds it in one spelling. The entry function
 * takes off the scheme and one trailing slash, splits a port from what is left and hands each
 * piece to a predicate; the first refusal ends the parse with nothing. No state is kept between
 * calls.
 */
#include "service/web/public_url.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>

namespace quillow::service::web {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;

bool is_name_character(char c) {
  // The cast matters: isalnum is undefined for a negative char other than EOF.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

// Letters, digits and hyphens in dot-separated labels of 1 to 63 characters,
// no label starting or ending with a hyphen.
bool is_host_name(std::string_view host) {
  if (host.empty() || host.size() > kMaxHostName) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    // Without a further dot the count is npos, which takes the rest. "a." leaves an empty last
    // label and is refused below.
    std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!is_name_character(c)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

bool is_ipv6_literal(std::string_view host) {
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  std::string address(host.substr(1, host.size() - 2));
  in6_addr parsed{};
  return ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

bool is_port(std::string_view text) {
  // Five digits at most keep the sum within 99999, far from overflow; "0" and "080" fail on the
  // leading zero.
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  std::uint32_t port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return port <= 65535;
}

}  // namespace

std::optional<std::string> parse_public_url(std::string_view text) {
  if (text.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != kScheme[i]) return std::nullopt;
  std::string_view authority = text.substr(kScheme.size());
  if (authority.ends_with('/')) authority.remove_suffix(1);
  // Anything after the authority (a path, a query, a fragment) the client
  // could not follow: it asks for its routes at the root.
  if (authority.find_first_of("/?#@") != std::string_view::npos) return std::nullopt;
  std::string_view host = authority;
  std::size_t port_colon = authority.rfind(':');
  // In "[::1]" the last colon has a bracket after it, so it belongs to the address; in
  // "[::1]:8080" it starts the port.
  if (port_colon != std::string_view::npos &&
      authority.find(']', port_colon) == std::string_view::npos) {
    if (!is_port(authority.substr(port_colon + 1))) return std::nullopt;
    host = authority.substr(0, port_colon);
  }
  if (!is_ipv6_literal(host) && !is_host_name(host)) return std::nullopt;
  std::string url(kScheme);
  for (char c : authority)
    url.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return url + "/";
}

}  // namespace quillow::service::web
