/*
 * Turns random bytes from the kernel into hex job ids, and checks ids and prefixes by length and
 * by one shared digit test that accepts just the characters the generator emits.
 */
#include "service/conversion/job_id.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quillow::service {

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_job_id_prefix(std::string_view text) {
  if (text.empty() || text.size() > kMaxJobIdPrefixLength) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

std::string make_job_id(std::string_view prefix) {
  std::array<std::uint8_t, kJobIdLength / 2> random_bytes{};
  std::size_t filled = 0;
  while (filled < random_bytes.size()) {
    // 16 bytes never block once the pool is initialised and are never cut short
    // by the kernel, but EINTR is still possible while waiting at boot.
    ssize_t got = ::getrandom(random_bytes.data() + filled, random_bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    // A short read only moves the offset on, so the loop asks for the remaining bytes.
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string id;
  id.reserve(kJobIdLength);
  for (std::uint8_t byte : random_bytes) {
    // High nibble first: byte 0x3A becomes "3a", so 16 bytes give 32 digits.
    id.push_back(kHexDigits[byte >> 4]);
    id.push_back(kHexDigits[byte & 0x0F]);
  }
  // Overwrites leading digits instead of inserting, which keeps the length at 32: an 8-digit
  // prefix leaves 24 random digits.
  id.replace(0, prefix.size(), prefix);
  return id;
}

bool looks_like_job_id(std::string_view text) {
  if (text.size() != kJobIdLength) return false;
  for (char c : text) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace quillow::service
