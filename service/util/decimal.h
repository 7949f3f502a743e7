// Unsigned decimal numbers as the service reads them from the command line
// and from requests: one reading and one overflow rule for all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillow::service {

// ASCII digits only: no sign, no spaces, no suffix. Nothing for an empty
// text or a value above `max` (checked digit by digit, so it never wraps).
std::optional<std::uint64_t> parse_decimal(std::string_view text, std::uint64_t max = UINT64_MAX);

}  // namespace quillow::service
