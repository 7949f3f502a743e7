/*
 * Reduces a socket address to the key its client is counted under, choosing by address family and
 * folding IPv4-mapped addresses into plain IPv4.
 */
#include "service/http/client_key.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace quillow::service {
namespace {

// The first byte ends up most significant: bytes 1 and 2 give 258. At most 8 bytes fit.
std::uint64_t big_endian_bits(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < count; ++i) bits = (bits << 8) | bytes[i];
  return bits;
}

}  // namespace

ClientKey client_key_of(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    sockaddr_in v4{};
    // Copied out rather than read through a cast pointer, which avoids alignment and aliasing
    // trouble.
    std::memcpy(&v4, address, sizeof v4);
    return {ClientKey::Family::Ipv4,
            big_endian_bits(reinterpret_cast<const std::uint8_t*>(&v4.sin_addr), 4)};
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6{};
    std::memcpy(&v6, address, sizeof v6);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v6.sin6_addr);
    // ::ffff:a.b.c.d is the IPv4 peer a.b.c.d on a dual-stack socket.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
      return {ClientKey::Family::Ipv4, big_endian_bits(bytes + 12, 4)};
    return {ClientKey::Family::Ipv6Prefix, big_endian_bits(bytes, 8)};
  }
  return {};
}

}  // namespace quillow::service
