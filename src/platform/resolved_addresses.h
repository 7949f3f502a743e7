// The part of a name lookup both sides share: turning getaddrinfo's list
// into ResolvedAddress values. Included only by the platform's socket files,
// after their own OS headers; it names no OS header itself.
#pragma once

#include <string>
#include <vector>

#include "platform/socket.h"

namespace quillow {

// `numeric_text(entry)` gives an entry's address as numeric text.
template <typename AddressInfo, typename NumericText>
std::vector<ResolvedAddress> resolved_addresses(const AddressInfo* found,
                                                const NumericText& numeric_text) {
  std::vector<ResolvedAddress> addresses;
  for (const AddressInfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    ResolvedAddress address;
    address.family = entry->ai_family;
    const char* bytes = reinterpret_cast<const char*>(entry->ai_addr);
    address.socket_address.assign(bytes, bytes + entry->ai_addrlen);
    address.text = numeric_text(*entry);
    addresses.push_back(std::move(address));
  }
  return addresses;
}

}  // namespace quillow
