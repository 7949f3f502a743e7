// Open connections counted per client key (client_key.h), so that one
// address, one dual-stack peer's IPv4 address or one IPv6 /64, holds at most
// its limit of the connection slots. The HTTP library's own per-IP limit
// keys every IPv6 address apart, /64 or not. Thread-safe.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "service/http/client_key.h"

namespace quillow::service {

class AddressConnections {
 public:
  // `per_address_limit` 0: no limit.
  explicit AddressConnections(std::size_t per_address_limit);

  // True when `key` may open one more connection now (a cheap check before
  // the connection is taken; `opened` decides).
  bool has_room(const ClientKey& key) const;
  // Counts a connection of `key`; false when that takes it past its limit,
  // and the connection must then be closed (it stays counted until `closed`).
  [[nodiscard]] bool opened(const ClientKey& key);
  void closed(const ClientKey& key);

 private:
  const std::size_t limit;
  mutable std::mutex mutex;
  std::unordered_map<ClientKey, std::size_t, ClientKeyHash> open;  // only keys with connections
};

}  // namespace quillow::service
