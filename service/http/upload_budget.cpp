/*
 * Counts held bytes under one mutex, as a total and per address; take() adds to both or to
 * neither, and give_back() takes the same amount off both.
 */
#include "service/http/upload_budget.h"

namespace quillow::service {

UploadBudget::UploadBudget(std::size_t total_bytes, std::size_t per_address_bytes)
    : total_limit(total_bytes), per_address_limit(per_address_bytes) {}

bool UploadBudget::take(const ClientKey& address, std::size_t bytes) {
  std::lock_guard lock(mutex);
  // Written as a subtraction because total + bytes could overflow: with 100 of 120 held, 30 > 20
  // is refused.
  if (bytes > total_limit - total) return false;
  std::size_t& held = by_address[address];
  if (per_address_limit != 0 && bytes > per_address_limit - held) {
    // A new address got its entry from the lookup above, so a refusal removes it again.
    if (held == 0) by_address.erase(address);
    return false;
  }
  held += bytes;
  total += bytes;
  return true;
}

void UploadBudget::give_back(const ClientKey& address, std::size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(mutex);
  auto held = by_address.find(address);
  if (held == by_address.end()) return;
  held->second -= bytes;
  total -= bytes;
  if (held->second == 0) by_address.erase(held);
}

std::size_t UploadBudget::held_bytes() const {
  std::lock_guard lock(mutex);
  return total;
}

}  // namespace quillow::service
