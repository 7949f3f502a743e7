// Job identifiers: 32 lower-case hex digits, random from the kernel's CSPRNG,
// so nobody can fetch another user's images by guessing. An instance among
// several may begin its ids with a prefix of its own, so that a balancer can
// send a job's downloads to the instance that took its upload; at least 96
// bits stay random.
#pragma once

#include <string>
#include <string_view>

namespace quillow::service {

inline constexpr std::size_t kJobIdLength = 32;
inline constexpr std::size_t kMaxJobIdPrefixLength = 8;

// True for 1 to kMaxJobIdPrefixLength lower-case hex digits.
bool is_job_id_prefix(std::string_view text);

// Throws std::system_error when the kernel has no randomness to give.
// `prefix` is empty or passes is_job_id_prefix.
std::string make_job_id(std::string_view prefix = {});

// True for exactly the texts make_job_id can return.
bool looks_like_job_id(std::string_view text);

}  // namespace quillow::service
