// The bytes of request bodies the service holds while they arrive, across
// all connections, and each client address's share of them: a body is
// charged as its bytes come in, not by its declared length, so a slow upload
// holds only what it has sent, and no one address can hold the whole budget.
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "service/http/client_key.h"

namespace quillow::service {

class UploadBudget {
 public:
  // `per_address_bytes` 0: no share per address, only the total.
  UploadBudget(std::size_t total_bytes, std::size_t per_address_bytes);

  // Charges `bytes` to the client `address`. False, and nothing charged,
  // when the total or the client's share would pass its limit.
  [[nodiscard]] bool take(const ClientKey& address, std::size_t bytes);
  // Returns bytes an earlier take charged to `address`.
  void give_back(const ClientKey& address, std::size_t bytes);

  std::size_t held_bytes() const;

 private:
  const std::size_t total_limit;
  const std::size_t per_address_limit;
  mutable std::mutex mutex;
  std::size_t total = 0;
  std::unordered_map<ClientKey, std::size_t, ClientKeyHash> by_address;  // only those holding bytes
};

}  // namespace quillow::service
