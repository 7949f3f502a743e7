// Job identifiers: 128 bits from the kernel's CSPRNG as 32 lower-case hex
// digits, so nobody can fetch another user's images by guessing.
#pragma once

#include <string>
#include <string_view>

namespace quillow::service {

inline constexpr std::size_t kJobIdLength = 32;

// Throws std::system_error when the kernel has no randomness to give.
std::string make_job_id();

// True for exactly the texts make_job_id can return.
bool looks_like_job_id(std::string_view text);

}  // namespace quillow::service
