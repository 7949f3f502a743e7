/*
 * Parses a service URL by narrowing views of the text: the scheme comes off the front, a closing
 * slash off the end, and the rest splits into host and port. The host goes through
 * check_service_host, which also serves for a bare name without a URL. Faults travel as text, with
 * "" for success, and the first one found is returned.
 */
#include "settings/service_url.h"

#include <algorithm>
#include <cctype>

namespace quillow {
namespace {

constexpr std::string_view kScheme = "http://";
// RFC 1035's limit on a whole name.
constexpr std::size_t kMaxHostLength = 253;
constexpr std::size_t kMaxPortDigits = 5;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // The size test has to come first, since std::equal reads prefix.size() bytes from text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

bool is_name_byte(char byte) {
  return std::isalnum(static_cast<unsigned char>(byte)) || byte == '-' || byte == '.' ||
         byte == '_';
}

bool is_ipv6_literal_byte(char byte) {
  return std::isxdigit(static_cast<unsigned char>(byte)) || byte == ':' || byte == '.';
}

std::string check_port(std::string_view digits, std::uint16_t& port) {
  const bool all_digits = std::all_of(digits.begin(), digits.end(), [](char byte) {
    return std::isdigit(static_cast<unsigned char>(byte));
  });
  // Limiting the length first keeps std::stoul from throwing on a number out of its range. Five
  // digits reach 99999, so the range test below is still needed. Leading zeros count as digits:
  // "00080" is port 80, "000080" is refused.
  if (digits.empty() || digits.size() > kMaxPortDigits || !all_digits)
    return "端口应为 1 到 65535 的数字";
  const unsigned long value = std::stoul(std::string(digits));
  if (value == 0 || value > 65535) return "端口应为 1 到 65535 的数字";
  port = static_cast<std::uint16_t>(value);
  return "";
}

}  // namespace

std::string check_service_host(std::string_view host) {
  if (host.empty()) return "主机名为空";
  if (host.size() > kMaxHostLength) return "主机名过长";
  if (host.front() == '[') {
    // For a lone "[" the length wraps round to npos and substr gives an empty view; the size test
    // below then refuses it.
    const std::string_view inside = host.substr(1, host.size() - 2);
    // Looks at the kinds of bytes, not at the address they form: "[:]" passes here.
    const bool well_formed = host.size() > 2 && host.back() == ']' &&
                             std::all_of(inside.begin(), inside.end(), is_ipv6_literal_byte) &&
                             inside.find(':') != std::string_view::npos;
    return well_formed ? "" : "IPv6 地址应写成 [地址], 如 [::1]";
  }
  // Blanks, line ends and colons are not name bytes, so an accepted name can neither break the
  // Host field's line nor bring a port of its own.
  if (!std::all_of(host.begin(), host.end(), is_name_byte) || host.front() == '-' ||
      host.front() == '.')
    return "主机名只能含字母、数字、'-'、'.' 和 '_'";
  return "";
}

std::string parse_service_url(std::string_view text, ServiceUrl& url) {
  std::string_view rest = text;
  if (starts_with_ignoring_case(rest, kScheme)) {
    rest.remove_prefix(kScheme.size());
  } else if (rest.find("://") != std::string_view::npos) {
    return "只支持 http:// 地址";
  }
  // Requests go to the service's own paths, so the URL names no path.
  const std::size_t slash = rest.find('/');
  // The slash may only be the last byte: "host:80/" passes, "host/x" and "host//" do not.
  if (slash != std::string_view::npos && slash + 1 != rest.size())
    return "地址后不能有路径, 应为 http://主机[:端口]/";
  const std::string_view authority = rest.substr(0, slash);

  // The port's colon is the first one after an IPv6 literal's closing bracket.
  std::size_t host_end = authority.find(':');
  if (authority.starts_with('[')) {
    const std::size_t closing = authority.find(']');
    // In "[::1]:8080" closing is 4 and host_end 5, where the port's colon stands. Without a
    // closing bracket host_end is npos, the whole authority becomes the host, and
    // check_service_host refuses it.
    host_end = closing == std::string_view::npos ? closing : closing + 1;
  }
  ServiceUrl parsed;
  parsed.host = std::string(authority.substr(0, host_end));
  if (std::string why = check_service_host(parsed.host); !why.empty()) return why;
  // With no colon the port keeps its default. "host:" does get here, with host_end 4 and size 5,
  // and check_port refuses the empty digits.
  if (host_end != std::string_view::npos && host_end < authority.size()) {
    if (authority[host_end] != ':') return "IPv6 地址后应为 :端口";
    if (std::string why = check_port(authority.substr(host_end + 1), parsed.port); !why.empty())
      return why;
  }
  url = std::move(parsed);
  return "";
}

std::string connect_address(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

}  // namespace quillow
