// The key under which a client's per-address limits are counted: an IPv4
// peer by its address, an IPv4 peer reaching an IPv6 (dual-stack) socket as
// a v4-mapped address by that same IPv4 address, and a native IPv6 peer by
// its /64 prefix, since one host or site is handed a whole /64 and may pick
// any address in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct sockaddr;

namespace quillow::service {

struct ClientKey {
  enum class Family : std::uint8_t { None, Ipv4, Ipv6Prefix };
  Family family = Family::None;  // None: no address known (one shared key)
  std::uint64_t bits = 0;        // the IPv4 address, or the /64 prefix, in host order

  friend bool operator==(const ClientKey&, const ClientKey&) = default;
};

// The key of a peer's socket address; None for other families or null.
ClientKey client_key_of(const sockaddr* address);

struct ClientKeyHash {
  std::size_t operator()(const ClientKey& key) const noexcept {
    return std::hash<std::uint64_t>{}(key.bits) ^ static_cast<std::size_t>(key.family);
  }
};

}  // namespace quillow::service
