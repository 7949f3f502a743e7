/*
 * Keeps a locked count of open connections per client key, raised by opened and lowered by closed.
 */
#include "service/http/address_connections.h"

namespace quillow::service {

AddressConnections::AddressConnections(std::size_t per_address_limit) : limit(per_address_limit) {}

bool AddressConnections::has_room(const ClientKey& key) const {
  if (limit == 0) return true;
  std::lock_guard lock(mutex);
  auto found = open.find(key);
  return found == open.end() || found->second < limit;
}

bool AddressConnections::opened(const ClientKey& key) {
  std::lock_guard lock(mutex);
  std::size_t& count = open[key];
  ++count;
  return limit == 0 || count <= limit;
}

void AddressConnections::closed(const ClientKey& key) {
  std::lock_guard lock(mutex);
  auto found = open.find(key);
  // An unknown key is ignored, so a count cannot wrap below zero; erasing at zero keeps the map to
  // clients still connected.
  if (found == open.end()) return;
  if (--found->second == 0) open.erase(found);
}

}  // namespace quillow::service
